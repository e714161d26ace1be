/*
 * Runs the billing operations and converts between the wire's money units and microcredits.
 * Status, events and report use the generic unary call with a small reply mapper, while summary
 * and checkout spawn coroutines of their own because they wrap further steps around the call.
 * Status and summary both end in billing_balance_from_wire, so they refuse the same replies. Cents
 * from replies are scaled up; the one conversion back to cents, for a checkout, refuses an amount
 * instead of rounding it.
 */
#include "sdk_core/account/usage.h"

#include <string>

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"
#include "tracing/tracing.h"

namespace ze::core::usage {
namespace {

constexpr const char* kUsageTarget = "ze_sdk_core::usage";
// Used for both the remainder test and the division in checkout_amount_cents. It has to agree with
// the scale of rpc::cents_to_microcredits, which does the opposite conversion.
constexpr std::int64_t kMicrocreditsPerCent = 10'000;

// Gives a failure detected on this side the sdk_error::Rpc form, so callers handle it through the
// same error type as a failed call.
SdkError rpc_failure(rpc::error::Error error) { return SdkError(sdk_error::Rpc{std::move(error)}); }

}  // namespace

Result<std::int64_t, SdkError> billing_field_missing(const char* name, std::optional<std::int64_t> value) {
  // Only absence fails. A present zero or negative number is a valid ledger value and is returned
  // unchanged.
  if (value) return *value;
  return fail(rpc_failure(rpc::error::NotReady{
      std::string("billing status from this server predates exact ledger field '") + name + "'"}));
}

Result<BillingStatusInfo, SdkError> billing_balance_from_wire(rpc::ops::billing::status::Success reply) {
  // A server without the exact ledger is refused rather than read from its
  // cents totals, which round.
  auto balance = billing_field_missing("balance_microcredits", reply.balance_microcredits);
  // Each check returns at the first gap, so a reply lacking both balance and spent reports only
  // balance_microcredits.
  if (!balance) return fail(std::move(balance).error());
  auto added = billing_field_missing("total_added_microcredits", reply.total_added_microcredits);
  if (!added) return fail(std::move(added).error());
  auto spent = billing_field_missing("spent_microcredits", reply.spent_microcredits);
  if (!spent) return fail(std::move(spent).error());

  BillingStatusInfo info;
  // The checks above make these dereferences valid. All three are 64-bit integers filled by
  // position, so their order must match UsageTotals.
  info.totals = UsageTotals{*balance, *added, *spent};
  info.lifecycle = reply.lifecycle;
  info.top_ups.reserve(reply.top_ups.size());
  for (auto& t : reply.top_ups) {
    // An amount of 500 cents becomes 5,000,000 microcredits here. An absent paid_at stays absent
    // instead of turning into a zero time.
    info.top_ups.push_back(TopUpInfo{uuid::Uuid(t.id), rpc::cents_to_microcredits(t.amount_cents), t.status,
                                     t.save_payment_method, t.created_at, t.paid_at});
  }
  auto& r = reply.auto_recharge;
  // An absent payment method stays nullopt, so it cannot be mistaken for a real id. `r` refers
  // into `reply`, which this function owns by value, so last_failure can be moved out.
  info.auto_recharge = AutoRechargeInfo{
      r.enabled,
      rpc::cents_to_microcredits(r.threshold_cents),
      rpc::cents_to_microcredits(r.recharge_amount_cents),
      r.payment_method_id ? std::optional<uuid::Uuid>(uuid::Uuid(*r.payment_method_id)) : std::nullopt,
      r.payment_method_auto_recharge_eligible,
      std::move(r.last_failure)};
  auto& l = reply.limits;
  info.limits.minimum_microcredits = rpc::cents_to_microcredits(l.min_top_up_amount_cents);
  info.limits.maximum_microcredits = rpc::cents_to_microcredits(l.max_top_up_amount_cents);
  info.limits.presets_microcredits.reserve(l.top_up_preset_amount_cents.size());
  // Presets keep the reply's order, and repeated amounts are kept as well.
  for (std::int64_t cents : l.top_up_preset_amount_cents) {
    info.limits.presets_microcredits.push_back(rpc::cents_to_microcredits(cents));
  }
  info.limits.minimum_auto_recharge_threshold_microcredits =
      rpc::cents_to_microcredits(l.min_auto_recharge_threshold_cents);
  info.limits.maximum_auto_recharge_threshold_microcredits =
      rpc::cents_to_microcredits(l.max_auto_recharge_threshold_cents);
  info.limits.minimum_auto_recharge_amount_microcredits = rpc::cents_to_microcredits(l.min_auto_recharge_amount_cents);
  info.limits.maximum_auto_recharge_amount_microcredits = rpc::cents_to_microcredits(l.max_auto_recharge_amount_cents);
  return info;
}

Result<std::int64_t, SdkError> checkout_amount_cents(std::int64_t amount_microcredits) {
  // The payment provider prices in cents; rounding would charge another
  // amount than the one asked for.
  if (amount_microcredits % kMicrocreditsPerCent != 0) {
    // For example, 25,000 leaves a remainder of 5,000 and is refused; so is -5,000, whose
    // remainder is -5,000 and therefore not zero.
    return fail(rpc_failure(rpc::error::InvalidRequest{
        "a checkout amount must be a whole number of cents (" + std::to_string(kMicrocreditsPerCent) +
        " microcredits); " + std::to_string(amount_microcredits) + " is not"}));
  }
  // Exact at this point, since the remainder is zero: 30,000 gives 3, 0 gives 0 and -20,000 gives
  // -2. The sign and the size are not checked here.
  return amount_microcredits / kMicrocreditsPerCent;
}

namespace {

// Takes the client and the cancel watch by reference, so both must outlive the coroutine. Summary
// meets this by awaiting it in place while its closure holds the client handle.
boost::asio::awaitable<Result<BillingStatusInfo, SdkError>> status_call(ClientInner& client, CancelWatch& cancel) {
  tracing::Span span("status", kUsageTarget, tracing::Level::info, {});
  const rpc::ops::billing::status::Request request{};
  auto reply = co_await call_unary<rpc::catalogue::BillingStatus>(client, request,
                                                                       runtime_sleep, &cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return billing_balance_from_wire(std::move(*reply));
}

}  // namespace

void status(const ClientHandle& client, Completion<BillingStatusInfo> done) {
  unary_call_transport_first<rpc::catalogue::BillingStatus>(
      client, OpSpan{"status", kUsageTarget}, rpc::ops::billing::status::Request{},
      [](auto&& reply) { return billing_balance_from_wire(std::move(reply)); }, std::move(done));
}

void summary(const ClientHandle& client, Completion<UsageTotals> done) {
  // The handle is captured by value because this function returns without waiting for the
  // coroutine, when a reference to the parameter could dangle. Captures live in the closure and
  // not in the coroutine's frame, so the closure has to last until the coroutine ends.
  spawn_transport_call(client, std::move(done),
                       [client](CancelWatch& cancel) -> boost::asio::awaitable<Result<UsageTotals, SdkError>> {
                         tracing::Span span("summary", kUsageTarget, tracing::Level::info, {});
                         // The nested call opens its own "status" span inside this "summary" one.
                         auto status = co_await status_call(*client, cancel);
                         if (!status) co_return fail(std::move(status).error());
                         // The whole status was converted first, so a missing ledger field fails
                         // the summary too.
                         co_return status->totals;
                       });
}

void events(const ClientHandle& client, uuid::Uuid key_id, std::optional<std::int64_t> since,
            std::optional<std::int64_t> until, std::optional<std::string> resource_type, std::uint32_t limit,
            Completion<std::vector<rpc::UsageEvent>> done) {
  // Filled by position: since and until have the same type and would swap unnoticed. Absent bounds
  // and an absent resource type are passed on as absent, and the limit goes out as given.
  rpc::ops::billing::usage_events::Request request{key_id.bytes(), since, until, std::move(resource_type), limit};
  unary_call_transport_first<rpc::catalogue::BillingUsageEvents>(
      client, OpSpan{"events", kUsageTarget, {{"key_id", key_id.hyphenated()}}}, std::move(request),
      [](auto&& reply) { return std::move(reply.events); }, std::move(done));
}

void report(const ClientHandle& client, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
            std::optional<std::string> resource_type, std::uint32_t limit, std::optional<std::uint32_t> bucket_seconds,
            Completion<rpc::UsageSummary> done) {
  // Carries no key id, unlike the events request, and bucket_seconds comes after limit; an absent
  // bucket size is left for the platform to handle.
  rpc::ops::billing::usage_summary::Request request{since, until, std::move(resource_type), limit, bucket_seconds};
  unary_call_transport_first<rpc::catalogue::BillingUsageSummary>(
      client, OpSpan{"report", kUsageTarget}, std::move(request),
      [](auto&& reply) { return std::move(reply.summary); }, std::move(done));
}

void checkout(const ClientHandle& client, std::int64_t amount_microcredits, bool save_payment_method,
              Completion<CheckoutInfo> done) {
  // The amount is checked in the operation's span, once the transport is
  // built: a client that cannot build it fails with that, whatever the
  // amount.
  auto body = [client, amount_microcredits,
               save_payment_method](CancelWatch& cancel) -> boost::asio::awaitable<Result<CheckoutInfo, SdkError>> {
    tracing::Span span("checkout", kUsageTarget, tracing::Level::info, {"amount_microcredits"});
    // Recorded before the check, so a refused amount still shows in the span.
    span.record("amount_microcredits", std::to_string(amount_microcredits));
    auto cents = checkout_amount_cents(amount_microcredits);
    // A refused amount ends here, before any checkout request is sent.
    if (!cents) co_return fail(std::move(cents).error());
    // The request's first slot is named for microcredits but carries cents.
    const rpc::ops::billing::create_checkout::Request request{*cents, save_payment_method};
    auto reply = co_await call_unary<rpc::catalogue::BillingCreateCheckout>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // The amount handed back is the reply's own, scaled up, and not the caller's argument: a reply
    // of 250 cents reads as 2,500,000 microcredits.
    co_return CheckoutInfo{reply->url.href(),
                           std::move(reply->session_id),
                           uuid::Uuid(reply->top_up_id),
                           rpc::cents_to_microcredits(reply->amount_cents),
                           std::move(reply->status),
                           reply->save_payment_method};
  };
  spawn_transport_call(client, std::move(done), std::move(body));
}

}  // namespace ze::core::usage
