// Usage: the balance, the billing picture, metered charges, the spend
// report and checkouts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/usage.h"

namespace ze::binding {
namespace {
namespace usage_class {

// Passes balance, billing, metering and checkout requests from Python to core::usage. Each method
// returns an awaitable whose closure holds a copy of the client handle and the arguments, and
// gives its completion to the matching core function. The one check made before a request is the
// parse of the key id in events(); amounts, limits and time bounds travel on unchanged. build()
// collects the method constants into the Python type that build_class returns.
Async<core::usage::UsageTotals> summary(const core::ClientHandle& client) {
  return [client](auto done) { core::usage::summary(client, std::move(done)); };
}
constexpr auto kSummary = method<&summary>(
    kUsageClass, "summary",
    "The balance and lifetime totals, in microcredits with `_usd` values.\n\n"
    "A credential without a billing account raises PermissionDenied: a\n"
    "missing account never reads as a zero balance.");

Async<core::usage::BillingStatusInfo> status(const core::ClientHandle& client) {
  return [client](auto done) { core::usage::status(client, std::move(done)); };
}
constexpr auto kStatus = method<&status>(
    kUsageClass, "status",
    "The whole billing picture: the same money as `summary`, the\n"
    "unpaid-balance ladder, recent purchases, automatic recharge, and the\n"
    "bounds a checkout amount must fall inside.");

// The key id is parsed at the call, and a malformed one is refused without calling core. The
// window bounds and resource type stay optional down to core, so an absent bound is not confused
// with a bound of 0.
Async<std::vector<rpc::UsageEvent>> events(const core::ClientHandle& client, std::string key_id,
                                           std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                           std::optional<std::string> resource_type, std::uint32_t limit) {
  auto id = parse_id_arg("key id", key_id);
  if (!id) return refuse(std::move(id).error());
  // `id = *id` copies the parsed id out of the result; inside the closure the name therefore means
  // the id itself, not the result that may hold an error.
  return [client, id = *id, since, until, resource_type = std::move(resource_type), limit](auto done) {
    core::usage::events(client, id, since, until, resource_type, limit, std::move(done));
  };
}
// Leaving `limit` out sends 100. A given value is not clamped on this side, so 5000 is sent as
// 5000 and the platform brings it down to 1000.
constexpr auto kEvents = method<&events>(
    kUsageClass, "events",
    "The metered charges of one API key, newest first. `resource_type` is\n"
    "the platform's spelling (\"vm_cpu\", \"disk\", ...); the platform clamps\n"
    "`limit` to 1..1000. A key that is not yours raises NotFound.",
    arg("key_id"), arg("since"), arg("until"), arg("resource_type"), arg("limit", 100));

// Covers the whole account, so there is no id to parse and nothing is refused here. A
// `bucket_seconds` without `since` is forwarded as it is, and the refusal comes back through the
// await. With bucket_seconds 3600 and a `since`, the series has one bucket per hour.
Async<rpc::UsageSummary> report(const core::ClientHandle& client, std::optional<std::int64_t> since,
                                std::optional<std::int64_t> until, std::optional<std::string> resource_type,
                                std::uint32_t limit, std::optional<std::uint32_t> bucket_seconds) {
  return [client, since, until, resource_type = std::move(resource_type), limit, bucket_seconds](auto done) {
    // `since` and `until` are adjacent and of the same type, as they are in events(), so their
    // order must be kept by hand.
    core::usage::report(client, since, until, resource_type, limit, bucket_seconds, std::move(done));
  };
}
constexpr auto kReport = method<&report>(
    kUsageClass, "report",
    "Account-wide spend over a window, rolled up by resource type, by\n"
    "individual resource and by day. `bucket_seconds` adds a bucketed\n"
    "series and needs `since`: the platform refuses a bucketed request\n"
    "without a start.",
    arg("since"), arg("until"), arg("resource_type"), arg("limit", 100), arg("bucket_seconds"));

// The amount is in microcredits and is forwarded without rounding. At 10000 microcredits to the
// cent, 5 dollars is 500 cents, or 5000000; an amount of 15000 would be one and a half cents and
// breaks the whole-cent rule.
Async<core::usage::CheckoutInfo> checkout(const core::ClientHandle& client, std::int64_t amount_microcredits,
                                          bool save_payment_method) {
  return [client, amount_microcredits, save_payment_method](auto done) {
    core::usage::checkout(client, amount_microcredits, save_payment_method, std::move(done));
  };
}
// The card is not kept unless asked: `save_payment_method` defaults to false, while the amount has
// no default.
constexpr auto kCheckout = method<&checkout>(
    kUsageClass, "checkout",
    "Opens a hosted payment page for buying credit; the purchase happens on\n"
    "the payment provider's page, not through this API. The amount must be\n"
    "a whole number of cents (10000 microcredits). `save_payment_method`\n"
    "keeps the card, which automatic recharge needs.",
    arg("amount_microcredits"), arg("save_payment_method", false));

// The order in method_table is independent of the order of definition above, but a constant
// missing from it is not callable from Python.
PyObject* build() {
  return build_object_type(kUsageClass.name,
                           "Billing and usage: what the account has spent and what is left.\n"
                           "Reached as `client.usage()`.",
                           sizeof(HandleObject), method_table<kSummary, kStatus, kEvents, kReport, kCheckout>(),
                           nullptr, release_handle_object);
}

}  // namespace usage_class
}  // namespace

template <>
PyObject* build_class<ClassId::Usage>() {
  return usage_class::build();
}

}  // namespace ze::binding
