// Requests of the machine operations ("vm.*", "streaming.subscribe_vm_status")
// and of the agent's "exec", with the field types they share.
//
// Every request keeps its own type, and so its own full name, even where the
// layout is shared; default member values are the values the client always
// sends. Plain values, encoded by the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/machine.h"
#include "rpc_types/session/shell.h"

namespace ze::rpc {

// What a direct-connect capability is for. Wire 1 is never written.
namespace connect_audience {
// An audience without data: being the chosen alternative is all it says. The comparison is still
// needed, because `std::variant` can compare two values only if every alternative type can be
// compared.
struct Shell {
  friend bool operator==(const Shell&, const Shell&) = default;
};
struct PortForward {
  // Sixteen bits cover the port range 0 to 65535. The default 0 is only a starting value, so the
  // caller fills in the port it wants forwarded.
  std::uint16_t port = 0;
  friend bool operator==(const PortForward&, const PortForward&) = default;
};
struct UdpPortForward {
  std::uint16_t port = 0;
  friend bool operator==(const UdpPortForward&, const UdpPortForward&) = default;
};
struct Serial {
  bool force = false;
  friend bool operator==(const Serial&, const Serial&) = default;
};
struct Overlay {
  friend bool operator==(const Overlay&, const Overlay&) = default;
};
struct Exec {
  friend bool operator==(const Exec&, const Exec&) = default;
};
struct Switch {
  friend bool operator==(const Switch&, const Switch&) = default;
};
}  // namespace connect_audience

// A struct derived from the variant, not an alias, so that it is a type of this namespace and its
// `schema_of` can be found through it. The inherited constructors let an alternative convert
// straight to an audience. Default construction picks the first alternative, Shell, so moving
// another one to the front would change what an unset audience means.
struct ConnectAudience : std::variant<connect_audience::Shell, connect_audience::PortForward,
                                      connect_audience::UdpPortForward, connect_audience::Serial,
                                      connect_audience::Overlay, connect_audience::Exec, connect_audience::Switch> {
  using variant::variant;
};
// The numbers given to `codec::variant` are the wire numbers, and they differ from the variant's
// own index after Shell. `PortForward{8080}` has `index()` 1 but is numbered 2 here, with 8080 in
// its field 0. Code that needs the wire number must therefore not use `index()`.
constexpr auto schema_of(codec::Tag<ConnectAudience>) {
  using namespace connect_audience;
  // Field numbers start again at 0 inside each alternative, which is why both forwards and Serial
  // use `field<0>`. The local `using namespace` keeps short names such as Shell and Exec out of
  // the enclosing namespace.
  return codec::enumeration<ConnectAudience>(
      "ze_rpc::ConnectAudience", codec::kStrict, codec::variant<0, Shell>("Shell"),
      codec::variant<2, PortForward>("PortForward", codec::field<0>("port", &PortForward::port)),
      codec::variant<3, UdpPortForward>("UdpPortForward", codec::field<0>("port", &UdpPortForward::port)),
      codec::variant<4, Serial>("Serial", codec::field<0>("force", &Serial::force)),
      codec::variant<5, Overlay>("Overlay"), codec::variant<6, Exec>("Exec"), codec::variant<7, Switch>("Switch"));
}

// The second selector of a connect-token request; the client always sends
// wire 0.
enum class ConnectTokenKind : std::uint32_t { standard = 0, alternate = 1 };
// No separate number is passed here: the enumerator itself is the template argument. Renumbering
// the enum would change what this schema describes, while renaming an enumerator leaves the quoted
// name as it is.
constexpr auto schema_of(codec::Tag<ConnectTokenKind>) {
  return codec::unit_enum<ConnectTokenKind>("ze_rpc::ConnectTokenKind", codec::kStrict,
                                            codec::unit<ConnectTokenKind::standard>("Standard"),
                                            codec::unit<ConnectTokenKind::alternate>("Alternate"));
}

// How far a booting guest has come: answering (a shell would attach) or
// booted (activation finished, units started).
enum class ReadinessTier : std::uint32_t { answering = 0, booted = 1 };
// The tiers are numbered in the order a guest reaches them, answering before booted.
constexpr auto schema_of(codec::Tag<ReadinessTier>) {
  return codec::unit_enum<ReadinessTier>("ze_rpc::ReadinessTier", codec::kStrict,
                                         codec::unit<ReadinessTier::answering>("Answering"),
                                         codec::unit<ReadinessTier::booted>("Booted"));
}

// Layouts shared by several requests.
struct NoFields {
  // Derived requests use this comparison through their base. It takes the base type, so it sees
  // base fields only; a request that adds a field needs a comparison of its own, as
  // `fs::read_stream::Request` has.
  friend bool operator==(const NoFields&, const NoFields&) = default;
};
// `R` is the concrete request and not the shared base, so each caller gets a schema for its own
// type under its own full name.
template <class R>
constexpr auto no_fields_schema(std::string_view full_name) {
  return codec::message<R>(full_name);
}

struct VmIdFields {
  // The braces value-initialise the id, so a request built without one doesn't depend on whether
  // the id type initialises itself.
  codec::Uuid vm_id{};
  friend bool operator==(const VmIdFields&, const VmIdFields&) = default;
};
// `&R::vm_id` names an inherited member, so its type is a pointer to a member of `VmIdFields`,
// even when `R` is a request derived from it. Such a pointer converts implicitly to a pointer to a
// member of `R`, which is what lets one helper serve all these requests.
template <class R>
constexpr auto vm_id_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("vm_id", &R::vm_id));
}

// A shell script runs as ["bash", "-c", script].
struct ExecFields {
  codec::Uuid vm_id{};
  // One element per argument, already split. Running `echo a b` directly takes three elements,
  // "echo", "a" and "b", while a script with pipes or quotes stays whole as the last element after
  // "bash" and "-c".
  std::vector<std::string> command;
  // Absent is not the same as an empty path: the optional keeps "no directory given" apart from
  // any value.
  std::optional<codec::PathBytes> working_dir;
  friend bool operator==(const ExecFields&, const ExecFields&) = default;
};
template <class R>
constexpr auto exec_schema(std::string_view full_name) {
  // Both `session::exec::Request` and `ops::vm::spawn::Request` get their fields from this list,
  // so a change of number or order here alters the two messages together.
  return codec::message<R>(full_name, codec::field<0>("vm_id", &R::vm_id), codec::field<1>("command", &R::command),
                           codec::field<2>("working_dir", &R::working_dir));
}

// `offset` is zero-based; an absent `length` reads to the end of the file.
struct ReadFields {
  codec::Uuid vm_id{};
  codec::PathBytes path;
  // Together with `length` this selects a range: offset 100 and length 50 ask for bytes 100 to
  // 149. The defaults, offset 0 and no length, ask for the whole file.
  std::uint64_t offset = 0;
  // A length of 0 is a present value and so differs from an absent one, which means reading to the
  // end.
  std::optional<std::uint64_t> length;
  friend bool operator==(const ReadFields&, const ReadFields&) = default;
};

namespace session::exec {
// The empty body makes a new type with the base's layout. As an aggregate with a base, it is
// filled through an inner pair of braces: `Request{{id, command, dir}}`.
struct Request : ExecFields {};
// The overload stands beside its type because argument-dependent lookup on `Tag<Request>` searches
// the namespace of `Request`. Many namespaces here declare a type called `Request`, and this is
// how each finds its own schema.
constexpr auto schema_of(codec::Tag<Request>) { return exec_schema<Request>("ze_rpc::session::exec::Request"); }
}  // namespace session::exec

namespace ops::streaming::subscribe_vm_status {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return vm_id_schema<Request>("ze_rpc::ops::streaming::subscribe_vm_status::Request");
}
}  // namespace ops::streaming::subscribe_vm_status

}  // namespace ze::rpc

namespace ze::rpc::ops::vm {

// Requests carrying the machine id alone.
namespace get {
// Filled as `Request{{id}}`, the inner braces being for the base. Requests of different operations
// are separate types, yet two of them sharing this base can still be compared, and then only their
// ids count.
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::get::Request"); }
}  // namespace get
namespace stop {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::stop::Request"); }
}  // namespace stop
namespace restart {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::restart::Request"); }
}  // namespace restart
namespace delete_ {
// The underscore is there because `delete` is a C++ keyword. It stays out of the wire name below,
// which ends in `vm::delete::Request`.
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::delete::Request"); }
}  // namespace delete_
namespace snapshot {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::snapshot::Request"); }
}  // namespace snapshot
namespace metrics {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::metrics::Request"); }
}  // namespace metrics
namespace startup_info {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::startup_info::Request"); }
}  // namespace startup_info
namespace runtime_status {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::runtime_status::Request"); }
}  // namespace runtime_status
namespace reconfigure_network {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::reconfigure_network::Request"); }
}  // namespace reconfigure_network
namespace secrets::list {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::secrets::list::Request"); }
}  // namespace secrets::list
namespace vcs::list_snapshots {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::vcs::list_snapshots::Request"); }
}  // namespace vcs::list_snapshots
namespace vcs::get_migration {
// Looks a migration up by the machine's id, unlike `vcs::cancel_migration`, which takes the id of
// the migration itself.
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::vcs::get_migration::Request"); }
}  // namespace vcs::get_migration

namespace list_metrics {
// Not tied to one machine, so there is no id to send; the full name alone tells this request from
// `list_local_endpoints`.
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::vm::list_metrics::Request");
}
}  // namespace list_metrics
namespace list_local_endpoints {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::vm::list_local_endpoints::Request");
}
}  // namespace list_local_endpoints

namespace list {
// The client never filters by status and always sends `flag` false.
struct Request {
  // Absent means no status filter. The field keeps its place in the schema all the same, as number
  // 0 ahead of `flag`.
  std::optional<VmStatus> status;
  bool flag = false;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::list::Request", codec::field<0>("status", &Request::status),
                                 codec::field<1>("flag", &Request::flag));
}
}  // namespace list

namespace get_by_name {
// Identifies the machine by name, so it can be sent before the caller knows the id that most other
// requests here need.
struct Request {
  std::string name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::get_by_name::Request", codec::field<0>("name", &Request::name));
}
}  // namespace get_by_name

namespace start {
struct Request {
  codec::Uuid vm_id{};
  // Optional, unlike the name in `rename`: a start without a name is a valid request and differs
  // from one with an empty name.
  std::optional<std::string> name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::start::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("name", &Request::name));
}
}  // namespace start

namespace rename {
struct Request {
  // The machine is addressed by id, so the request doesn't need to carry its current name.
  codec::Uuid vm_id{};
  std::string name;  // the new name
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::rename::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("name", &Request::name));
}
}  // namespace rename

namespace set_internet {
// An absent direction stays as it was.
struct Request {
  codec::Uuid vm_id{};
  // Each direction has three states: absent, true and false. With `ingress` false and `egress`
  // absent, inbound traffic is turned off and outbound keeps its setting. A plain bool could not
  // express "leave alone", and changing one direction would overwrite the other.
  std::optional<bool> ingress;
  std::optional<bool> egress;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::set_internet::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("ingress", &Request::ingress),
                                 codec::field<2>("egress", &Request::egress));
}
}  // namespace set_internet

namespace apply_groups {
// The exact set of groups the machine is to belong to; empty leaves all.
struct Request {
  codec::Uuid vm_id{};
  // The list replaces the membership and is not added to it. For a machine in "a" and "b", joining
  // "c" takes all three names; sending "c" alone removes it from the other two. Comparison of
  // requests follows the order of the vector, so the same groups in another order compare unequal.
  std::vector<std::string> groups;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::apply_groups::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("groups", &Request::groups));
}
}  // namespace apply_groups

namespace reload {
// Which in-guest daemons to restart.
struct Request {
  codec::Uuid vm_id{};
  // The three daemons are chosen independently. Being optional, a flag left unset stays distinct
  // from an explicit false, both in comparison and in the type handed to the schema.
  std::optional<bool> guest;
  std::optional<bool> console;
  std::optional<bool> agent;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::reload::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("guest", &Request::guest),
                                 codec::field<2>("console", &Request::console),
                                 codec::field<3>("agent", &Request::agent));
}
}  // namespace reload

namespace sysrq {
struct Request {
  codec::Uuid vm_id{};
  // Held as the character's number, so 's' is 115. The default 0 is not a letter, which means the
  // caller has to set this field before sending.
  std::uint8_t letter = 0;  // one ASCII letter, checked by the caller
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::sysrq::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("letter", &Request::letter));
}
}  // namespace sysrq

namespace system_ready {
// `wait_ms` is the server-side wait budget in milliseconds.
struct Request {
  codec::Uuid vm_id{};
  // The default is the later tier, so a caller that only needs a shell to attach has to ask for
  // `answering` explicitly.
  ReadinessTier tier = ReadinessTier::booted;
  // A budget of 30 seconds is 30000. The default 0 gives the server no time to wait.
  std::uint64_t wait_ms = 0;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::system_ready::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("tier", &Request::tier),
                                 codec::field<2>("wait_ms", &Request::wait_ms));
}
}  // namespace system_ready

namespace logs {
struct Request {
  codec::Uuid vm_id{};
  // Not optional, so a caller that leaves it alone sends 0; there is no separate "unset" state as
  // there is for `since`.
  std::uint32_t limit = 0;
  // The optional keeps a request without a starting point apart from one whose starting point is
  // 0.
  std::optional<std::int64_t> since;
  VmLogStream stream = VmLogStream::workload;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::logs::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("limit", &Request::limit), codec::field<2>("since", &Request::since),
                                 codec::field<3>("stream", &Request::stream));
}
}  // namespace logs

namespace logs_stream {
struct Request {
  codec::Uuid vm_id{};
  // Same default stream as `logs`, but with no limit or starting point to set.
  VmLogStream stream = VmLogStream::workload;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::logs_stream::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("stream", &Request::stream));
}
}  // namespace logs_stream

namespace spawn {
// Same fields and numbers as `session::exec::Request`; only the type and the full name tell the
// two apart.
struct Request : ExecFields {};
constexpr auto schema_of(codec::Tag<Request>) { return exec_schema<Request>("ze_rpc::ops::vm::spawn::Request"); }
}  // namespace spawn

namespace connect_token {
// Asks for the audience of the session about to be opened.
struct Request {
  codec::Uuid vm_id{};
  // Left unset, this is the Shell audience, the variant's first alternative. Any other session
  // must set it, for example `connect_audience::PortForward{8080}`, because nothing in the type
  // shows that it was forgotten.
  ConnectAudience audience;
  ConnectTokenKind kind = ConnectTokenKind::standard;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::connect_token::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("audience", &Request::audience),
                                 codec::field<2>("kind", &Request::kind));
}
}  // namespace connect_token

namespace shell {
struct Request {
  // The session request is nested whole as field 0, so this message has no fields of its own
  // beside it, and a change to the session request's schema also changes what is sent here. A
  // namespace called `session` inside `ops` or `vm` would hide the one meant.
  session::shell::Request plan;  // the session the caller asks for
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::shell::Request", codec::field<0>("plan", &Request::plan));
}
}  // namespace shell

namespace fs::list {
struct Request {
  codec::Uuid vm_id{};
  codec::PathBytes path;  // the guest directory
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::list::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("path", &Request::path));
}
}  // namespace fs::list

namespace fs::read_bytes {
struct Request : ReadFields {};
// The fields of `ReadFields` are listed here and again in `fs::read_stream`, with the same numbers
// 0 to 3. A field added to the base reaches neither message until it is added to both lists.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::read_bytes::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("path", &Request::path),
                                 codec::field<2>("offset", &Request::offset),
                                 codec::field<3>("length", &Request::length));
}
}  // namespace fs::read_bytes

namespace fs::read_stream {
// 1024 * 1024 bytes, or 1 MiB. With full chunks, a file of 2500000 bytes takes three: two of
// 1048576 and a last one of 402848.
inline constexpr std::uint32_t kChunkSize = 1048576;  // the chunk size the client always asks for
struct Request : ReadFields {
  std::uint32_t chunk_size = kChunkSize;
  // Compares the `ReadFields` base first and then `chunk_size`. Without this line the base's
  // comparison would be used, and two requests differing only in chunk size would count as equal.
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  // The inherited fields keep numbers 0 to 3 and the added one follows as 4, so the shared part is
  // numbered as in `fs::read_bytes`.
  return codec::message<Request>("ze_rpc::ops::vm::fs::read_stream::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("path", &Request::path),
                                 codec::field<2>("offset", &Request::offset),
                                 codec::field<3>("length", &Request::length),
                                 codec::field<4>("chunk_size", &Request::chunk_size));
}
}  // namespace fs::read_stream

namespace secrets::set {
struct Request {
  codec::Uuid vm_id{};
  std::string key;
  // An empty value is still a value to set; removing a key has its own request,
  // `secrets::delete_`.
  std::string value;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::secrets::set::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("key", &Request::key),
                                 codec::field<2>("value", &Request::value));
}
}  // namespace secrets::set

namespace secrets::delete_ {
// Names the key only, since removal doesn't depend on the stored value. As with `vm::delete_`, the
// underscore avoids the keyword and is absent from the wire name.
struct Request {
  codec::Uuid vm_id{};
  std::string key;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::secrets::delete::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("key", &Request::key));
}
}  // namespace secrets::delete_

namespace vcs::migrate {
// An absent `target_node` lets the scheduler pick.
struct Request {
  codec::Uuid vm_id{};
  // Only an absent value leaves the choice open. An empty string is a present value and so a
  // different request.
  std::optional<std::string> target_node;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::vcs::migrate::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("target_node", &Request::target_node));
}
}  // namespace vcs::migrate

namespace vcs::cancel_migration {
struct Request {
  // Machine and migration ids share the type `codec::Uuid`, so the compiler accepts either one
  // here; the caller has to keep them apart.
  codec::Uuid migration_id{};  // the migration's id, not the machine's
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::vcs::cancel_migration::Request",
                                 codec::field<0>("migration_id", &Request::migration_id));
}
}  // namespace vcs::cancel_migration

}  // namespace ze::rpc::ops::vm
