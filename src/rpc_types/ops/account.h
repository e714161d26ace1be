// The account and platform operations: the user, groups, secrets, volumes,
// previews, templates, billing, regions and the CI token exchange: each
// operation's request and its reply side by side; the records a reply
// carries sit in their own headers (`groups.h`, `keys.h`, ...). The
// observability queries have their own header (`ops/observability.h`).
//
// Money is in microcredits and times are Unix epoch milliseconds throughout.
// Default member values are the values the client always sends. Plain values,
// encoded by the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/account.h"
#include "rpc_types/billing.h"
#include "rpc_types/groups.h"
#include "rpc_types/keys.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/previews.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/template_image.h"
#include "rpc_types/usage.h"
#include "rpc_types/volumes.h"

namespace ze::rpc {

namespace ops {

namespace me {
// An empty request still gets a type of its own, because the full name is attached to the type:
// two operations without fields never share one schema. Empty requests in this header take their
// schema from `no_fields_schema` and empty replies from `unit_message`; a new message should use
// the helper of its side.
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) { return no_fields_schema<Request>("ze_rpc::ops::me::Request"); }
// An absent user is no decode error: the credential belongs to no account,
// which the caller reports.
struct Success {
  // Test it before reading. The comparison below goes through std::optional, so two absent users
  // are equal and an absent one differs from any present one.
  std::optional<User> user;
  friend bool operator==(const Success&, const Success&) = default;
};
// The number in `field<0>` is the member's slot in the message, so a slot must keep its meaning
// once peers rely on it; the order of the struct's members can change freely, the numbers cannot.
// The function sits in the namespace of its type so that an unqualified call with `Tag<Success>`
// finds it by argument-dependent lookup.
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::me::Success", codec::field<0>("user", &Success::user));
}
}  // namespace me

// ---- Groups -------------------------------------------------------------------

namespace group::create {
// The other group operations name a group by its slug too: `delete_` sends it as `slug`, the
// member operations as `group_slug`. No numeric or UUID handle is needed for any of them.
struct Request {
  std::string slug;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::group::create::Request", codec::field<0>("slug", &Request::slug));
}
struct Success {
  // The same record type that `group::list` returns, so a caller can add it to a list it already
  // holds.
  Group group;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::create::Success", codec::field<0>("group", &Success::group));
}
}  // namespace group::create

namespace group::delete_ {
struct Request {
  std::string slug;
  friend bool operator==(const Request&, const Request&) = default;
};
// `delete` is a reserved word, so the namespace takes an underscore while the full name keeps the
// plain word. Do not align the two: the operation table reads this text through
// `codec::full_name_of`, and decode paths show it.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::group::delete::Request", codec::field<0>("slug", &Request::slug));
}
// This is a distinct type, not `codec::Unit` itself, and the operation table can tell: `item_name`
// gives "()" for `codec::Unit` alone, so an operation declared with this type is listed as
// "ze_rpc::ops::group::delete::Success".
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::group::delete::Success");
}
}  // namespace group::delete_

namespace group::list {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) { return no_fields_schema<Request>("ze_rpc::ops::group::list::Request"); }
struct Success {
  // An empty vector is a valid reply and means there was nothing to list. Vector comparison
  // respects order, so the same groups in another order make two replies unequal.
  std::vector<Group> groups;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::list::Success", codec::field<0>("groups", &Success::groups));
}
}  // namespace group::list

namespace group::add_member {
// A member without a DNS name is sent with the empty text, not left absent.
struct Request {
  std::string group_slug;
  std::string vm_name;
  std::string dns_name;
  friend bool operator==(const Request&, const Request&) = default;
};
// All three are plain fields, so the request has three slots whatever the caller sets: {"web",
// "db1", ""} still fills slot 2, with an empty text.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::group::add_member::Request",
                                 codec::field<0>("group_slug", &Request::group_slug),
                                 codec::field<1>("vm_name", &Request::vm_name),
                                 codec::field<2>("dns_name", &Request::dns_name));
}
// `attaches_on_next_start`: the machine runs without an interface for this
// group, so the overlay attaches at its next start.
struct Success {
  GroupMember member;
  bool attaches_on_next_start = false;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  // The fallback for slot 1 is written here and again as the member's initializer. Keep the two
  // equal, or a reply built in code and one decoded with the default would disagree.
  return codec::message<Success>("ze_rpc::ops::group::add_member::Success",
                                 codec::field<0>("member", &Success::member),
                                 codec::defaulted<1>("attaches_on_next_start", &Success::attaches_on_next_start,
                                                     false));
}
}  // namespace group::add_member

namespace group::remove_member {
// The machine is given by its name within the group. There is no slot for the DNS name, so a
// caller that knows only that name has to find the machine's name first.
struct Request {
  std::string group_slug;
  std::string vm_name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::group::remove_member::Request",
                                 codec::field<0>("group_slug", &Request::group_slug),
                                 codec::field<1>("vm_name", &Request::vm_name));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::group::remove_member::Success");
}
}  // namespace group::remove_member

namespace group::list_members {
struct Request {
  std::string group_slug;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::group::list_members::Request",
                                 codec::field<0>("group_slug", &Request::group_slug));
}
struct Success {
  // Entries have the type that `add_member` returns for a single member, so code that shows one
  // can show the other. The group itself is not repeated here; the caller keeps the slug it asked
  // with.
  std::vector<GroupMember> members;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::list_members::Success",
                                 codec::field<0>("members", &Success::members));
}
}  // namespace group::list_members

// ---- Account secrets ("secret.set" sends an EnvVar) ---------------------------

namespace secret::set {
// `rotation` is absent on a first write, which has nothing to propagate.
struct Success {
  // The record type is the one `secret::list` returns, so it can replace or join an entry of an
  // earlier listing.
  UserSecret secret;
  // Absence is a normal outcome and not a failure, so test it before reading.
  std::optional<Rotation> rotation;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::secret::set::Success",
                                 codec::field<0>("secret", &Success::secret),
                                 codec::field<1>("rotation", &Success::rotation));
}
}  // namespace secret::set

namespace secret::list {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::secret::list::Request");
}
struct Success {
  std::vector<UserSecret> secrets;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::secret::list::Success", codec::field<0>("secrets", &Success::secrets));
}
}  // namespace secret::list

namespace secret::delete_ {
// The name alone selects the secret. The request carries nothing about the stored value, so a
// delete cannot be made conditional on what is there now.
struct Request {
  std::string name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::secret::delete::Request", codec::field<0>("name", &Request::name));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::secret::delete::Success");
}
}  // namespace secret::delete_

// ---- Volumes ------------------------------------------------------------------

namespace volume::get {
struct Request {
  // The braces value-initialize the id, so a request built without one holds a determinate value
  // and compares predictably. Nothing marks it as unset, though: the caller has to fill it in
  // before sending.
  codec::Uuid volume_id{};
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::volume::get::Request",
                                 codec::field<0>("volume_id", &Request::volume_id));
}
struct Success {
  // A plain member, unlike the optional user of `me::Success`, so a successful reply has no way to
  // say that the volume was not found.
  Volume volume;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::volume::get::Success", codec::field<0>("volume", &Success::volume));
}
}  // namespace volume::get

namespace volume::list {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::volume::list::Request");
}
struct Success {
  // Same record as `volume::get` returns for one id, so a caller that has just listed the volumes
  // need not fetch each of them again for the same fields.
  std::vector<Volume> volumes;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::volume::list::Success", codec::field<0>("volumes", &Success::volumes));
}
}  // namespace volume::list

namespace volume::list_snapshots {
// Snapshots are asked for one volume at a time. Showing them for every volume takes one
// `volume::list` and then one request per volume, so three volumes cost four calls.
struct Request {
  codec::Uuid volume_id{};
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::volume::list_snapshots::Request",
                                 codec::field<0>("volume_id", &Request::volume_id));
}
struct Success {
  std::vector<Snapshot> snapshots;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::volume::list_snapshots::Success",
                                 codec::field<0>("snapshots", &Success::snapshots));
}
}  // namespace volume::list_snapshots

// ---- Previews -----------------------------------------------------------------

namespace preview::create {
struct Request {
  std::optional<std::string> image_tag;
  // Has three states: absent, true and false. An absent value leaves the choice unstated, which is
  // not the same request as an explicit false, and the comparison below tells them apart too.
  std::optional<bool> fork_volumes;
  friend bool operator==(const Request&, const Request&) = default;
};
// The slots are independent of which options are set: with only `fork_volumes` given, it is still
// field 1 and field 0 is absent. A reader must not take the first present value for the image tag.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::preview::create::Request",
                                 codec::field<0>("image_tag", &Request::image_tag),
                                 codec::field<1>("fork_volumes", &Request::fork_volumes));
}
}  // namespace preview::create

// The common part of the preview requests that name one preview. Each operation derives its own
// empty struct from it, so the id is declared once while every request keeps its own type and full
// name. As the id belongs to the base, it cannot be named in a designated initializer of the
// derived struct; set it through the base's braces or by assignment.
struct PreviewIdFields {
  codec::Uuid preview_id{};
  // Derived requests use this comparison through their base, so it looks at the id and says
  // nothing about the operation: a get and a stop request for the same preview would compare
  // equal.
  friend bool operator==(const PreviewIdFields&, const PreviewIdFields&) = default;
};
// Builds the schema for any `R` that derives from PreviewIdFields. Since the member is declared in
// the base, `&R::preview_id` is a pointer to a member of PreviewIdFields and not of `R`; the
// explicit `message<R>` is what ties the schema to the derived type.
template <class R>
constexpr auto preview_id_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("preview_id", &R::preview_id));
}
namespace preview::get {
struct Request : PreviewIdFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return preview_id_schema<Request>("ze_rpc::ops::preview::get::Request");
}
}  // namespace preview::get
namespace preview::promote {
// The layout is the same as for `preview::get` and `preview::stop`, so the fields do not show what
// is being asked. The operation name sent in the stream-open message makes the difference.
struct Request : PreviewIdFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return preview_id_schema<Request>("ze_rpc::ops::preview::promote::Request");
}
}  // namespace preview::promote
namespace preview::stop {
struct Request : PreviewIdFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return preview_id_schema<Request>("ze_rpc::ops::preview::stop::Request");
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::preview::stop::Success");
}
}  // namespace preview::stop

namespace preview::list {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::preview::list::Request");
}
struct Success {
  // Empty when there are no previews to list; a caller should treat that as a result and not as an
  // error.
  std::vector<Preview> previews;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::preview::list::Success",
                                 codec::field<0>("previews", &Success::previews));
}
}  // namespace preview::list

// ---- Templates ----------------------------------------------------------------

namespace template_::list {
struct Request {
  std::string region;  // the region slug's text
  // It never varies, yet it has to stay: it is field 1 of the schema, and without it the request
  // would have one slot where the layout has two.
  bool flag = false;   // always false from this client
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::template::list::Request",
                                 codec::field<0>("region", &Request::region),
                                 codec::field<1>("flag", &Request::flag));
}
struct Success {
  // The request gives the region as a slug's text, while the reply holds the full record. The two
  // cannot be compared directly.
  Region region;  // the region whose cache is listed
  std::vector<TemplateImage> templates;  // the rows visible to the caller
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::template::list::Success", codec::field<0>("region", &Success::region),
                                 codec::field<1>("templates", &Success::templates));
}
}  // namespace template_::list

namespace template_::remove {
// The reference is text and not the row's id, which the reply supplies. Listing works on the cache
// of one region, so a target without its region would not say which cache is meant.
struct Request {
  std::string target;  // the template reference
  std::string region;
  // Off unless the caller asks for it, and sent in either case as field 2.
  bool force = false;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::template::remove::Request",
                                 codec::field<0>("target", &Request::target),
                                 codec::field<1>("region", &Request::region),
                                 codec::field<2>("force", &Request::force));
}
// The row that was evicted.
struct Success {
  codec::Uuid id{};
  std::string source_ref;
  std::string pinned_ref;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::template::remove::Success", codec::field<0>("id", &Success::id),
                                 codec::field<1>("source_ref", &Success::source_ref),
                                 codec::field<2>("pinned_ref", &Success::pinned_ref));
}
}  // namespace template_::remove

namespace template_::set_warm {
struct Request {
  std::string target;
  std::string region;
  // One message serves both directions, so the default is an action and not a no-op: a request
  // whose `warm` was never set asks to unwarm the template.
  bool warm = false;  // false unwarms
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::template::set_warm::Request",
                                 codec::field<0>("target", &Request::target),
                                 codec::field<1>("region", &Request::region), codec::field<2>("warm", &Request::warm));
}
// One reply for pinning and unpinning: whether the caller now holds a warm
// pin on the row.
struct Success {
  codec::Uuid id{};
  bool warm = false;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::template::set_warm::Success", codec::field<0>("id", &Success::id),
                                 codec::field<1>("warm", &Success::warm));
}
}  // namespace template_::set_warm

// ---- Billing and keys ---------------------------------------------------------

namespace billing::status {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::billing::status::Request");
}
// The whole billing picture. The totals come twice: in cents (always, and
// unused by us) and in microcredits (left out by servers that predate the
// exact ledger; the codec accepts such a reply, the caller refuses it).
struct Success {
  // Slots 0 to 2 stay in the schema although we do not use the values, because the members after
  // them are found by number. Dropping these would move `lifecycle` from field 3 to field 0 and
  // misread each reply.
  std::int64_t balance_cents = 0;
  std::int64_t total_added_cents = 0;
  std::int64_t spent_cents = 0;
  BillingLifecycle lifecycle;
  std::vector<TopUpPayment> top_ups;
  AutoRechargeStatus auto_recharge;
  BillingLimits limits;
  // Absent is not zero. Reading this with `value_or(0)` would show the reply of an older server as
  // an account with no money, so a caller must test for it, as it must for the two totals below.
  std::optional<std::int64_t> balance_microcredits;  // may be negative
  std::optional<std::int64_t> total_added_microcredits;
  std::optional<std::int64_t> spent_microcredits;
  std::optional<MonthlyUsageStanding> monthly_usage;
  friend bool operator==(const Success&, const Success&) = default;
};
// The optional totals come after everything an older server sends. Such a reply can fill fields 0
// to 6, ending with `limits`, and leave 7, 8 and 9 absent. A new member therefore belongs after
// field 10 and should be optional, so that older replies keep decoding.
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::status::Success",
                                 codec::field<0>("balance_cents", &Success::balance_cents),
                                 codec::field<1>("total_added_cents", &Success::total_added_cents),
                                 codec::field<2>("spent_cents", &Success::spent_cents),
                                 codec::field<3>("lifecycle", &Success::lifecycle),
                                 codec::field<4>("top_ups", &Success::top_ups),
                                 codec::field<5>("auto_recharge", &Success::auto_recharge),
                                 codec::field<6>("limits", &Success::limits),
                                 codec::field<7>("balance_microcredits", &Success::balance_microcredits),
                                 codec::field<8>("total_added_microcredits", &Success::total_added_microcredits),
                                 codec::field<9>("spent_microcredits", &Success::spent_microcredits),
                                 codec::field<10>("monthly_usage", &Success::monthly_usage));
}
}  // namespace billing::status

namespace billing::get_token {
// Carries no key id, unlike the update and revoke requests, so a caller cannot choose here which
// key is described.
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::billing::get_token::Request");
}
// "billing.get_token" and "billing.update_token" share one layout; each
// keeps its own name for decode paths.
struct Success {
  Token token;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::get_token::Success", codec::field<0>("token", &Success::token));
}
}  // namespace billing::get_token

namespace billing::list_tokens {
struct Request {
  // Defaults to false, so a caller that wants revoked keys in the listing has to ask for them.
  bool include_revoked = false;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::list_tokens::Request",
                                 codec::field<0>("include_revoked", &Request::include_revoked));
}
struct Success {
  // The vector's size is the number of top-level keys and not of all keys: one key with two
  // children gives a size of 1. A search by id has to go down into the children as well.
  std::vector<Token> tokens;  // top-level keys; the rest nest in child_tokens
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::list_tokens::Success",
                                 codec::field<0>("tokens", &Success::tokens));
}
}  // namespace billing::list_tokens

namespace billing::create_token {
// `rate_limit_per_minute` is never set by the client.
struct Request {
  std::string name;
  std::vector<Scope> scopes;
  std::optional<std::int64_t> spend_limit_microcredits;
  // Though unused, it holds field 3, and `expires_at` after it is field 4. Removing it and closing
  // the gap would put an expiry time where a rate is expected.
  std::optional<std::uint32_t> rate_limit_per_minute;
  // A point in time and not a lifetime. For a key that lasts one day, send the current time in
  // milliseconds plus 86400000.
  std::optional<std::int64_t> expires_at;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::create_token::Request",
                                 codec::field<0>("name", &Request::name), codec::field<1>("scopes", &Request::scopes),
                                 codec::field<2>("spend_limit_microcredits", &Request::spend_limit_microcredits),
                                 codec::field<3>("rate_limit_per_minute", &Request::rate_limit_per_minute),
                                 codec::field<4>("expires_at", &Request::expires_at));
}
// The only message that ever carries a key's secret.
struct Success {
  Token token;
  // The caller must hand this on or store it when the reply arrives, as neither `get_token` nor
  // `list_tokens` can supply it later. It is a credential, so keep it out of logs and printed
  // replies.
  std::string token_value;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::create_token::Success",
                                 codec::field<0>("token", &Success::token),
                                 codec::field<1>("token_value", &Success::token_value));
}
}  // namespace billing::create_token

namespace billing::update_token {
// `clear_limit` is required, so every update carries six slots. The client
// never sets `extra_text`.
struct Request {
  // Selects the key to change. The optionals that follow are a patch: a member left absent carries
  // no new value for its part of the key.
  codec::Uuid key_id{};
  std::optional<std::string> name;
  std::optional<std::int64_t> spend_limit_microcredits;
  // Optional so that a rename need not state it: with a plain bool, every rename would also carry
  // an explicit false and could not be told from a request to enable the key.
  std::optional<bool> disabled;
  std::optional<std::string> extra_text;
  // An absent limit cannot also stand for removing the limit, since it already means that no new
  // one is given. This flag expresses the removal, so leave it false in updates that concern other
  // members.
  bool clear_limit = false;
  friend bool operator==(const Request&, const Request&) = default;
};
// Disabling a key and nothing else gives: field 0 the id, fields 1 and 2 absent, field 3 true,
// field 4 absent, field 5 false. The absent members keep their places, so `disabled` is field 3
// whether or not a name is sent.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::update_token::Request",
                                 codec::field<0>("key_id", &Request::key_id), codec::field<1>("name", &Request::name),
                                 codec::field<2>("spend_limit_microcredits", &Request::spend_limit_microcredits),
                                 codec::field<3>("disabled", &Request::disabled),
                                 codec::field<4>("extra_text", &Request::extra_text),
                                 codec::field<5>("clear_limit", &Request::clear_limit));
}
struct Success {
  // The same type as an entry of `list_tokens`, and without the secret, which an update does not
  // carry.
  Token token;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::update_token::Success",
                                 codec::field<0>("token", &Success::token));
}
}  // namespace billing::update_token

namespace billing::revoke_token {
// Needs only the id. There is no flag to undo a revocation here; the reversible switch is
// `disabled` in `update_token`.
struct Request {
  codec::Uuid key_id{};
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::revoke_token::Request",
                                 codec::field<0>("key_id", &Request::key_id));
}
// Declares its own comparison instead of deriving from NoValue as the other empty replies here do.
// With no members to compare, two values are always equal, and the schema is the same
// `unit_message` kind.
struct Success {
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::billing::revoke_token::Success");
}
}  // namespace billing::revoke_token

namespace billing::usage_events {
struct Request {
  codec::Uuid key_id{};
  // Both ends of the range are optional and independent, so a caller can bound one side only. They
  // are epoch milliseconds: a window of one hour has `until` 3600000 above `since`.
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<std::string> resource_type;
  // Not optional, so a number goes out with each request, and it is 0 unless the caller sets it.
  // Choose a limit explicitly instead of relying on the default.
  std::uint32_t limit = 0;
  friend bool operator==(const Request&, const Request&) = default;
};
// The leading `key_id` shifts the rest by one against `usage_summary`: `since` is field 1 here and
// field 0 there. The two requests look alike, but their schemas cannot be shared or copied across.
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::usage_events::Request",
                                 codec::field<0>("key_id", &Request::key_id), codec::field<1>("since", &Request::since),
                                 codec::field<2>("until", &Request::until),
                                 codec::field<3>("resource_type", &Request::resource_type),
                                 codec::field<4>("limit", &Request::limit));
}
struct Success {
  std::vector<UsageEvent> events;  // newest first
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::usage_events::Success",
                                 codec::field<0>("events", &Success::events));
}
}  // namespace billing::usage_events

namespace billing::usage_summary {
// Has no key id, so unlike `usage_events` it cannot be narrowed to a single key.
struct Request {
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<std::string> resource_type;
  std::uint32_t limit = 0;
  // In seconds, while `since` and `until` are in milliseconds. Over a range of one day, 86400000
  // ms, a value of 3600 divides the range into 24 buckets; passing 3600000 by mistake would ask
  // for buckets of more than 41 days.
  std::optional<std::uint32_t> bucket_seconds;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::usage_summary::Request",
                                 codec::field<0>("since", &Request::since), codec::field<1>("until", &Request::until),
                                 codec::field<2>("resource_type", &Request::resource_type),
                                 codec::field<3>("limit", &Request::limit),
                                 codec::field<4>("bucket_seconds", &Request::bucket_seconds));
}
struct Success {
  // A single record and not a list, so there is no empty form of this reply to test for; what the
  // record holds has to be looked at.
  UsageSummary summary;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::usage_summary::Success",
                                 codec::field<0>("summary", &Success::summary));
}
}  // namespace billing::usage_summary

namespace billing::create_checkout {
struct Request {
  // In microcredits, whereas the reply states its amount in cents. Convert before comparing the
  // two, and do not pass a cent amount here. The default of 0 is a placeholder that the caller
  // replaces.
  std::int64_t amount_microcredits = 0;
  // False unless the caller opts in. The reply has a member of the same name, so the caller can
  // check what was recorded against what it asked for.
  bool save_payment_method = false;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::billing::create_checkout::Request",
                                 codec::field<0>("amount_microcredits", &Request::amount_microcredits),
                                 codec::field<1>("save_payment_method", &Request::save_payment_method));
}
// A hosted payment page; the purchase happens there, not through this API.
struct Success {
  // Success means that the page exists and not that money has moved. The caller has to send the
  // user to this address.
  url::Url url;
  std::string session_id;  // the payment provider's, for reconciliation
  // The platform's own id for the top-up, separate from `session_id`, which belongs to the payment
  // provider. Do not use one in place of the other.
  codec::Uuid top_up_id{};
  std::int64_t amount_cents = 0;
  // Kept as text and not as an enum, so a word we do not know still decodes. Code that branches on
  // it needs a path for unknown words.
  std::string status;  // as the provider words it
  bool save_payment_method = false;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::billing::create_checkout::Success",
                                 codec::field<0>("url", &Success::url),
                                 codec::field<1>("session_id", &Success::session_id),
                                 codec::field<2>("top_up_id", &Success::top_up_id),
                                 codec::field<3>("amount_cents", &Success::amount_cents),
                                 codec::field<4>("status", &Success::status),
                                 codec::field<5>("save_payment_method", &Success::save_payment_method));
}
}  // namespace billing::create_checkout

// ---- Regions, CI ------------------------------------------------------------

namespace region::list {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::region::list::Request");
}
struct Success {
  // The template requests take a region as its slug's text, so a caller that lets the user pick
  // from this list has to pass on the slug and not the record.
  std::vector<Region> regions;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::region::list::Success",
                                 codec::field<0>("regions", &Success::regions));
}
}  // namespace region::list

namespace ci::github_token {
struct Request {
  // An OIDC token is a bearer credential: whoever holds it can present it until it expires. Keep
  // it out of logs and error texts.
  std::string oidc_token;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::ci::github_token::Request",
                                 codec::field<0>("oidc_token", &Request::oidc_token));
}
// A short-lived installation token for one repository, given in exchange
// for a CI OIDC token.
struct Success {
  // Also a bearer credential, so it needs the same care as the token it was exchanged for.
  std::string token;
  // The exception to the millisecond times of this header. It shares its name with `expires_at` of
  // `billing::create_token`, which is an integer, but this one must be parsed before it can be
  // compared with a clock.
  std::string expires_at;  // RFC 3339, passed through as the forge gave it
  std::uint64_t installation_id = 0;
  std::string repository;  // owner/name
  friend bool operator==(const Success&, const Success&) = default;
};
// The schema checks only that the repository is text. A caller that needs the owner or the name
// alone has to split it at the slash and handle a text without one.
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::ci::github_token::Success",
                                 codec::field<0>("token", &Success::token),
                                 codec::field<1>("expires_at", &Success::expires_at),
                                 codec::field<2>("installation_id", &Success::installation_id),
                                 codec::field<3>("repository", &Success::repository));
}
}  // namespace ci::github_token

}  // namespace ops
}  // namespace ze::rpc
