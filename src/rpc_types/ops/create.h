// The operations that create machines, build templates, restore snapshots,
// switch a machine's system and write guest files: each operation's request
// and its reply (and the items it streams) side by side; the records they
// carry sit in their own headers (`build_stream.h`, `guest_files.h`).
//
// Fields the client never fills keep their wire slots under neutral names
// (`aux_*`); default member values are what the client always sends, so a
// default-constructed create is the create with no options. Plain values,
// encoded by the client.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/build_stream.h"
#include "rpc_types/env_var.h"
#include "rpc_types/guest_files.h"
#include "rpc_types/machine.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/secrets.h"

namespace ze::rpc {

// How one stored secret reaches the guest. The client leaves both `aux_`
// fields absent.
struct SecretTarget {
  std::string target;  // the guest variable name or file path
  SecretInjection inject_as{};
  std::optional<std::string> aux_text;
  std::optional<std::uint32_t> aux_number;
  friend bool operator==(const SecretTarget&, const SecretTarget&) = default;
};
constexpr auto schema_of(codec::Tag<SecretTarget>) {
  return codec::message<SecretTarget>("ze_rpc::SecretTarget", codec::field<0>("target", &SecretTarget::target),
                                      codec::field<1>("inject_as", &SecretTarget::inject_as),
                                      codec::field<2>("aux_text", &SecretTarget::aux_text),
                                      codec::field<3>("aux_number", &SecretTarget::aux_number));
}

struct SecretMount {
  std::string secret;  // the stored secret's name
  SecretTarget target;
  friend bool operator==(const SecretMount&, const SecretMount&) = default;
};
constexpr auto schema_of(codec::Tag<SecretMount>) {
  return codec::message<SecretMount>("ze_rpc::SecretMount", codec::field<0>("secret", &SecretMount::secret),
                                     codec::field<1>("target", &SecretMount::target));
}

// An input of the flake overridden with a local path.
struct OverrideInput {
  std::string name;
  codec::PathBytes path;
  friend bool operator==(const OverrideInput&, const OverrideInput&) = default;
};
constexpr auto schema_of(codec::Tag<OverrideInput>) {
  return codec::message<OverrideInput>("ze_rpc::OverrideInput", codec::field<0>("name", &OverrideInput::name),
                                       codec::field<1>("path", &OverrideInput::path));
}

// One content-defined chunk of a file being written: its place in the file
// and the BLAKE3 digest of its bytes.
struct WriteChunk {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  codec::Bytes32 hash{};
  friend bool operator==(const WriteChunk&, const WriteChunk&) = default;
};
constexpr auto schema_of(codec::Tag<WriteChunk>) {
  return codec::message<WriteChunk>("ze_rpc::WriteChunk", codec::field<0>("offset", &WriteChunk::offset),
                                    codec::field<1>("length", &WriteChunk::length),
                                    codec::field<2>("hash", &WriteChunk::hash));
}

namespace ops::vm::build_commit {

inline constexpr std::string_view kDefaultImage = "ze/base:latest";
inline constexpr std::string_view kDefaultRegion = "us-west-1";
// Five minutes: the server-side readiness budget when the caller names none.
inline constexpr std::uint64_t kDefaultReadyWaitMs = 300000;

// A selector the client always sends as wire 0.
enum class AuxChoice : std::uint32_t { first = 0, second = 1 };
constexpr auto schema_of(codec::Tag<AuxChoice>) {
  return codec::unit_enum<AuxChoice>("ze_rpc::ops::vm::build_commit::AuxChoice", codec::kStrict,
                                     codec::unit<AuxChoice::first>("First"),
                                     codec::unit<AuxChoice::second>("Second"));
}

// The machine-create request. Slot 15 is required and slot 17 always sent,
// so it is written with 18 slots; 6, 7 and 11 are unused.
struct Request {
  std::string image{kDefaultImage};
  std::string region{kDefaultRegion};
  std::optional<std::string> name;
  std::map<std::string, std::string> env;
  std::vector<std::uint16_t> l7_proxy_ports;
  bool ipv4 = false;
  std::optional<codec::Uuid> aux_id;
  std::optional<codec::Uuid> aux_id2;
  std::optional<std::string> aux_text;
  std::vector<SecretMount> secrets;
  bool aux_flag = false;
  std::vector<std::string> groups;
  AuxChoice aux_choice = AuxChoice::first;
  std::optional<std::string> idempotency_key;
  std::optional<std::uint64_t> ready_wait_ms = kDefaultReadyWaitMs;  // 0 skips the wait
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>(
      "ze_rpc::ops::vm::build_commit::Request", codec::field<0>("image", &Request::image),
      codec::field<1>("region", &Request::region), codec::field<2>("name", &Request::name),
      codec::field<3>("env", &Request::env), codec::field<4>("l7_proxy_ports", &Request::l7_proxy_ports),
      codec::field<5>("ipv4", &Request::ipv4), codec::field<8>("aux_id", &Request::aux_id),
      codec::field<9>("aux_id2", &Request::aux_id2), codec::field<10>("aux_text", &Request::aux_text),
      codec::field<12>("secrets", &Request::secrets), codec::field<13>("aux_flag", &Request::aux_flag),
      codec::field<14>("groups", &Request::groups), codec::field<15>("aux_choice", &Request::aux_choice),
      codec::field<16>("idempotency_key", &Request::idempotency_key),
      codec::field<17>("ready_wait_ms", &Request::ready_wait_ms));
}

// The machine a create made. `deduplicated`: the platform replayed an
// earlier create that carried the same idempotency key.
struct Success {
  Vm vm;
  std::optional<std::string> trace_url;
  std::vector<std::string> attached_secrets;  // absent reads as empty
  Readiness readiness;                        // absent reads as NotRequested
  bool deduplicated = false;                  // absent reads as false
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::build_commit::Success", codec::field<0>("vm", &Success::vm),
                                 codec::field<1>("trace_url", &Success::trace_url),
                                 codec::defaulted<2>("attached_secrets", &Success::attached_secrets),
                                 codec::defaulted<3>("readiness", &Success::readiness),
                                 codec::defaulted<4>("deduplicated", &Success::deduplicated));
}
}  // namespace ops::vm::build_commit

namespace ops::template_::create {
// The template build request: the machine to boot once the template is
// built, and the pinned flake target in its text forms. Always 8 slots.
struct Request {
  vm::build_commit::Request spec;
  std::string source_ref;
  std::string pinned_ref;
  std::string rev;  // 40 lowercase hex digits
  std::optional<std::string> attr;
  std::string installable;
  std::optional<EnvVar> aux_env;  // always absent from this client
  bool aux_flag = false;          // always false from this client
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>(
      "ze_rpc::ops::template::create::Request", codec::field<0>("spec", &Request::spec),
      codec::field<1>("source_ref", &Request::source_ref), codec::field<2>("pinned_ref", &Request::pinned_ref),
      codec::field<3>("rev", &Request::rev), codec::field<4>("attr", &Request::attr),
      codec::field<5>("installable", &Request::installable), codec::field<6>("aux_env", &Request::aux_env),
      codec::field<7>("aux_flag", &Request::aux_flag));
}
struct Output {
  codec::ByteVec stdout_;
  codec::ByteVec stderr_;
  friend bool operator==(const Output&, const Output&) = default;
};
struct Phase {
  TemplatePhase phase = TemplatePhase::creating_vm;
  friend bool operator==(const Phase&, const Phase&) = default;
};
struct Graph {
  GraphDelta delta;
  friend bool operator==(const Graph&, const Graph&) = default;
};

struct Yield : std::variant<Output, Phase, Graph, codec::Unknown> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Yield>) {
  return codec::enumeration<Yield>(
      "ze_rpc::ops::template::create::Yield", codec::kOpen,
      codec::variant<0, Output>("Output", codec::field<0>("stdout", &Output::stdout_),
                                codec::field<1>("stderr", &Output::stderr_)),
      codec::variant<1, Phase>("Phase", codec::field<0>("phase", &Phase::phase)),
      codec::variant<2, Graph>("Graph", codec::field<0>("delta", &Graph::delta)));
}

// The build (or the boot from the cache) finished. `attached`: this create
// joined a build of the same revision already in flight (builds are
// single-flight per region); `cache_hit`: nothing was built.
struct Success {
  std::optional<Vm> vm;
  std::string pinned_ref;
  std::string rev;
  std::optional<std::string> system;
  bool attached = false;
  bool cache_hit = false;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::template::create::Success", codec::field<0>("vm", &Success::vm),
                                 codec::field<1>("pinned_ref", &Success::pinned_ref),
                                 codec::field<2>("rev", &Success::rev), codec::field<3>("system", &Success::system),
                                 codec::field<4>("attached", &Success::attached),
                                 codec::defaulted<5>("cache_hit", &Success::cache_hit, false));
}
}  // namespace ops::template_::create

namespace ops::vm::vcs::restore {
// The client sends the new machine's name or leaves it absent, and never
// fills slots 2 and 3.
struct Request {
  codec::Uuid snapshot_id{};
  std::optional<std::string> name;
  std::optional<std::string> aux_text;
  std::optional<std::string> aux_text2;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::vcs::restore::Request",
                                 codec::field<0>("snapshot_id", &Request::snapshot_id),
                                 codec::field<1>("name", &Request::name),
                                 codec::field<2>("aux_text", &Request::aux_text),
                                 codec::field<3>("aux_text2", &Request::aux_text2));
}
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::vcs::restore::Success");
}
}  // namespace ops::vm::vcs::restore

namespace ops::vm::switch_ {
// Switches a machine to the system built from an uploaded source tree.
struct Request {
  codec::Uuid vm_id{};
  codec::Uuid source_id{};  // the upload's source id
  codec::PathBytes workdir;
  std::string installable;
  std::vector<OverrideInput> override_inputs;
  std::optional<SourceProvenance> provenance;
  std::optional<EnvVar> extra_var;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::switch::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("source_id", &Request::source_id),
                                 codec::field<2>("workdir", &Request::workdir),
                                 codec::field<3>("installable", &Request::installable),
                                 codec::field<4>("override_inputs", &Request::override_inputs),
                                 codec::field<5>("provenance", &Request::provenance),
                                 codec::field<6>("extra_var", &Request::extra_var));
}
// Build or activation output the guest wrote; the build tool writes its
// progress to stderr. (`stdout` and `stderr` are macros, hence the
// underscores.)
struct Output {
  codec::ByteVec stdout_;
  codec::ByteVec stderr_;
  friend bool operator==(const Output&, const Output&) = default;
};
struct Phase {
  SwitchPhase phase = SwitchPhase::ensuring_nix_daemon;
  friend bool operator==(const Phase&, const Phase&) = default;
};
struct Graph {
  GraphDelta delta;
  friend bool operator==(const Graph&, const Graph&) = default;
};
// Whether the machine's agent accepts zstd-compressed Nix archives.
struct AgentCapabilities {
  bool nar_zstd = false;
  friend bool operator==(const AgentCapabilities&, const AgentCapabilities&) = default;
};

struct Yield : std::variant<Output, Phase, Graph, AgentCapabilities, codec::Unknown> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Yield>) {
  return codec::enumeration<Yield>(
      "ze_rpc::ops::vm::switch::Yield", codec::kOpen,
      codec::variant<0, Output>("Output", codec::field<0>("stdout", &Output::stdout_),
                                codec::field<1>("stderr", &Output::stderr_)),
      codec::variant<1, Phase>("Phase", codec::field<0>("phase", &Phase::phase)),
      codec::variant<2, Graph>("Graph", codec::field<0>("delta", &Graph::delta)),
      codec::variant<3, AgentCapabilities>("AgentCapabilities",
                                           codec::field<0>("nar_zstd", &AgentCapabilities::nar_zstd)));
}

// The switch finished; `system` is the store path now running.
struct Success {
  std::string system;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::switch::Success", codec::field<0>("system", &Success::system));
}
}  // namespace ops::vm::switch_

namespace session::switch_ {
// The agent's switch: activate the system at this store path. The client
// always sends `flag` as true.
struct Request {
  codec::Uuid vm_id{};
  std::string system;
  std::optional<bool> flag = true;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::session::switch::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("system", &Request::system), codec::field<2>("flag", &Request::flag));
}
}  // namespace session::switch_

namespace ops::vm::fs::write_bytes {
// The file's chunks in file order; the reply's preflight names, by index
// into `chunks`, the ones the agent lacks.
struct Request {
  codec::Uuid vm_id{};
  codec::PathBytes path;
  std::optional<std::uint32_t> mode;  // POSIX permission bits; absent: the platform default
  std::uint64_t size = 0;
  std::vector<WriteChunk> chunks;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::write_bytes::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("path", &Request::path),
                                 codec::field<2>("mode", &Request::mode), codec::field<3>("size", &Request::size),
                                 codec::field<4>("chunks", &Request::chunks));
}
// Indices, into the writer's list of the file's chunks, of the chunks the
// guest lacks; an index outside that list is the writer's error to report.
struct Preflight {
  std::vector<std::uint32_t> missing_indices;
  friend bool operator==(const Preflight&, const Preflight&) = default;
};
constexpr auto schema_of(codec::Tag<Preflight>) {
  return codec::message<Preflight>("ze_rpc::ops::vm::fs::write_bytes::Preflight",
                                   codec::field<0>("missing_indices", &Preflight::missing_indices));
}

struct Success {
  std::uint64_t bytes_written = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::write_bytes::Success",
                                 codec::field<0>("bytes_written", &Success::bytes_written));
}
}  // namespace ops::vm::fs::write_bytes

}  // namespace ze::rpc
