#include "binding/records/billing.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"

namespace ze::binding {
namespace {

constexpr RecordField kUsageSummaryFields[] = {
    field<&UsageSummary::balance_microcredits>(
        "balance_microcredits",
        "Credit remaining. Can be negative: the platform lets a balance go under\n"
        "zero rather than cut a running workload dead."),
    field<&UsageSummary::balance_usd>("balance_usd", "Credit remaining, in US dollars."),
    field<&UsageSummary::total_added_microcredits>("total_added_microcredits", "Everything ever added to the account."),
    field<&UsageSummary::total_added_usd>("total_added_usd", "Everything ever added, in US dollars."),
    field<&UsageSummary::spent_microcredits>("spent_microcredits", "Everything ever spent."),
    field<&UsageSummary::spent_usd>("spent_usd", "Everything ever spent, in US dollars."),
};
constexpr RecordClass kUsageSummaryRecord{
    "UsageSummary",
    "The account's balance and lifetime totals.\n\n"
    "Money is integer microcredits, with derived `_usd` floats for display.\n"
    "A snapshot, not a stream: metering is asynchronous, so spend lags real\n"
    "usage by seconds.",
    kUsageSummaryFields, record_ops<UsageSummary>(), &kUsageSummaryClass};

constexpr RecordField kBillingLifecycleFields[] = {
    field<&BillingLifecycle::phase>("phase",
                                    "\"active\", \"compute_grace\", \"data_retention\" or \"deleted\"."),
    field<&BillingLifecycle::zero_balance_started_at>("zero_balance_started_at",
                                                      "When the balance first reached zero, if it has."),
    field<&BillingLifecycle::compute_grace_ends_at>("compute_grace_ends_at",
                                                    "When compute stops running for an unpaid account."),
    field<&BillingLifecycle::data_retention_ends_at>("data_retention_ends_at",
                                                     "When an unpaid account's data is removed."),
    field<&BillingLifecycle::deleted_at>("deleted_at", "When the account was deleted, if it was."),
};
constexpr RecordClass kBillingLifecycleRecord{"BillingLifecycle",
                                              "Where an account sits on the unpaid-balance ladder.",
                                              kBillingLifecycleFields, record_ops<BillingLifecycle>(),
                                              &kBillingLifecycleClass};

constexpr RecordField kAutoRechargeFields[] = {
    field<&AutoRecharge::enabled>("enabled", "Whether the platform recharges at all."),
    field<&AutoRecharge::threshold_microcredits>("threshold_microcredits",
                                                 "Balance at or below which a recharge fires."),
    field<&AutoRecharge::threshold_usd>("threshold_usd", "That threshold in US dollars."),
    field<&AutoRecharge::amount_microcredits>("amount_microcredits", "What each recharge buys."),
    field<&AutoRecharge::amount_usd>("amount_usd", "That amount in US dollars."),
    field<&AutoRecharge::payment_method_id>("payment_method_id",
                                            "The saved payment method selected for automatic recharges."),
    field<&AutoRecharge::payment_method_eligible>(
        "payment_method_eligible",
        "Whether that payment method can be charged without the customer\n"
        "present; `enabled` with this False never recharges."),
    field<&AutoRecharge::last_failure>("last_failure", "Why the last attempt failed, if one did."),
};
constexpr RecordClass kAutoRechargeRecord{"AutoRecharge", "The automatic top-up settings.", kAutoRechargeFields,
                                          record_ops<AutoRecharge>(), &kAutoRechargeClass};

constexpr RecordField kTopUpFields[] = {
    field<&TopUp::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&TopUp::amount_microcredits>("amount_microcredits", "What was bought."),
    field<&TopUp::amount_usd>("amount_usd", "That amount in US dollars."),
    field<&TopUp::status>("status", "\"pending\", \"paid\", \"failed\" or \"canceled\"."),
    field<&TopUp::save_payment_method>("save_payment_method",
                                       "Whether the payment method was kept for future charges."),
    field<&TopUp::created_at>("created_at", "When the purchase was started (Unix epoch milliseconds)."),
    field<&TopUp::paid_at>("paid_at", "When the money landed, if it has."),
};
constexpr RecordClass kTopUpRecord{"TopUp", "One credit purchase.", kTopUpFields, record_ops<TopUp>(),
                                   &kTopUpClass};

constexpr RecordField kBillingLimitsFields[] = {
    field<&BillingLimits::minimum_microcredits>("minimum_microcredits", "Smallest purchase the server accepts."),
    field<&BillingLimits::maximum_microcredits>("maximum_microcredits", "Largest purchase the server accepts."),
    field<&BillingLimits::presets_microcredits>("presets_microcredits",
                                                "The amounts the platform suggests, in its order."),
    field<&BillingLimits::minimum_auto_recharge_threshold_microcredits>(
        "minimum_auto_recharge_threshold_microcredits", "Smallest balance threshold accepted for automatic recharge."),
    field<&BillingLimits::maximum_auto_recharge_threshold_microcredits>(
        "maximum_auto_recharge_threshold_microcredits", "Largest balance threshold accepted for automatic recharge."),
    field<&BillingLimits::minimum_auto_recharge_amount_microcredits>("minimum_auto_recharge_amount_microcredits",
                                                                     "Smallest automatic recharge amount accepted."),
    field<&BillingLimits::maximum_auto_recharge_amount_microcredits>("maximum_auto_recharge_amount_microcredits",
                                                                     "Largest automatic recharge amount accepted."),
};
constexpr RecordClass kBillingLimitsRecord{
    "BillingLimits",
    "The bounds for top-ups and automatic recharge. The server refuses values\n"
    "outside them, so a payment form reads them before it submits.",
    kBillingLimitsFields, record_ops<BillingLimits>(), &kBillingLimitsClass};

constexpr RecordField kBillingStatusFields[] = {
    field<&BillingStatus::balance_microcredits>(
        "balance_microcredits",
        "Credit remaining; may be negative, since the platform lets a balance\n"
        "go under zero rather than stop a running workload."),
    field<&BillingStatus::balance_usd>("balance_usd", "Credit remaining in US dollars."),
    field<&BillingStatus::total_added_microcredits>("total_added_microcredits", "Everything ever added to the account."),
    field<&BillingStatus::total_added_usd>("total_added_usd", "The same in US dollars."),
    field<&BillingStatus::spent_microcredits>("spent_microcredits", "Everything ever spent."),
    field<&BillingStatus::spent_usd>("spent_usd", "The same in US dollars."),
    field<&BillingStatus::lifecycle>("lifecycle", "Where an unpaid account sits on the grace ladder."),
    field<&BillingStatus::top_ups>("top_ups", "Recent credit purchases."),
    field<&BillingStatus::auto_recharge>("auto_recharge", "Automatic refill settings."),
    field<&BillingStatus::limits>("limits", "The bounds a checkout amount must fall inside."),
};
constexpr RecordClass kBillingStatusRecord{
    "BillingStatus",
    "The account's billing state: money, grace and how it refills.\n\n"
    "Its three money pairs are the same read that `Usage.summary` returns.",
    kBillingStatusFields, record_ops<BillingStatus>(), &kBillingStatusClass};

constexpr RecordField kCheckoutFields[] = {
    field<&Checkout::url>("url",
                          "Send the customer here. The purchase happens on the payment\n"
                          "provider's page, not through this API."),
    field<&Checkout::session_id>("session_id", "The provider's session id, for reconciling a webhook."),
    field<&Checkout::top_up_id>("top_up_id", "The pending top-up this session will settle."),
    field<&Checkout::amount_microcredits>("amount_microcredits", "What the session charges."),
    field<&Checkout::amount_usd>("amount_usd", "That amount in US dollars."),
    field<&Checkout::status>("status", "The session's state as the provider reports it."),
    field<&Checkout::save_payment_method>("save_payment_method",
                                          "Whether the payment method will be kept for future charges."),
};
constexpr RecordClass kCheckoutRecord{"Checkout", "A hosted payment page for buying credit.", kCheckoutFields,
                                      record_ops<Checkout>(), &kCheckoutClass};

double usd(std::int64_t micro) { return rpc::microcredits_to_usd(micro); }

}  // namespace

ClassDef kUsageSummaryClass = record_class_def<&kUsageSummaryRecord>();
ClassDef kBillingLifecycleClass = record_class_def<&kBillingLifecycleRecord>();
ClassDef kAutoRechargeClass = record_class_def<&kAutoRechargeRecord>();
ClassDef kTopUpClass = record_class_def<&kTopUpRecord>();
ClassDef kBillingLimitsClass = record_class_def<&kBillingLimitsRecord>();
ClassDef kBillingStatusClass = record_class_def<&kBillingStatusRecord>();
ClassDef kCheckoutClass = record_class_def<&kCheckoutRecord>();

const RecordClass& RecordTraits<UsageSummary>::record_class() { return kUsageSummaryRecord; }
const RecordClass& RecordTraits<BillingLifecycle>::record_class() { return kBillingLifecycleRecord; }
const RecordClass& RecordTraits<AutoRecharge>::record_class() { return kAutoRechargeRecord; }
const RecordClass& RecordTraits<TopUp>::record_class() { return kTopUpRecord; }
const RecordClass& RecordTraits<BillingLimits>::record_class() { return kBillingLimitsRecord; }
const RecordClass& RecordTraits<BillingStatus>::record_class() { return kBillingStatusRecord; }
const RecordClass& RecordTraits<Checkout>::record_class() { return kCheckoutRecord; }

UsageSummary usage_summary_from_core(const core::usage::UsageTotals& t) {
  return UsageSummary{t.balance_microcredits,     usd(t.balance_microcredits), t.total_added_microcredits,
                      usd(t.total_added_microcredits), t.spent_microcredits,   usd(t.spent_microcredits)};
}

BillingStatus billing_status_from_core(core::usage::BillingStatusInfo s) {
  BillingStatus out;
  const UsageSummary money = usage_summary_from_core(s.totals);
  out.balance_microcredits = money.balance_microcredits;
  out.balance_usd = money.balance_usd;
  out.total_added_microcredits = money.total_added_microcredits;
  out.total_added_usd = money.total_added_usd;
  out.spent_microcredits = money.spent_microcredits;
  out.spent_usd = money.spent_usd;
  const auto& l = s.lifecycle;
  out.lifecycle = BillingLifecycle{std::string(rpc::to_string(l.phase)), l.zero_balance_started_at,
                                   l.compute_grace_ends_at, l.data_retention_ends_at, l.deleted_at};
  out.top_ups.reserve(s.top_ups.size());
  for (const auto& t : s.top_ups) {
    out.top_ups.push_back(TopUp{t.id.hyphenated(), t.amount_microcredits, usd(t.amount_microcredits),
                                std::string(rpc::to_string(t.status)), t.save_payment_method, t.created_at,
                                t.paid_at});
  }
  auto& r = s.auto_recharge;
  out.auto_recharge = AutoRecharge{r.enabled,
                                   r.threshold_microcredits,
                                   usd(r.threshold_microcredits),
                                   r.amount_microcredits,
                                   usd(r.amount_microcredits),
                                   r.payment_method_id ? std::optional(r.payment_method_id->hyphenated()) : std::nullopt,
                                   r.payment_method_eligible,
                                   std::move(r.last_failure)};
  auto& lim = s.limits;
  out.limits = BillingLimits{lim.minimum_microcredits,
                             lim.maximum_microcredits,
                             std::move(lim.presets_microcredits),
                             lim.minimum_auto_recharge_threshold_microcredits,
                             lim.maximum_auto_recharge_threshold_microcredits,
                             lim.minimum_auto_recharge_amount_microcredits,
                             lim.maximum_auto_recharge_amount_microcredits};
  return out;
}

Checkout checkout_from_core(core::usage::CheckoutInfo c) {
  return Checkout{std::move(c.url), std::move(c.session_id), c.top_up_id.hyphenated(), c.amount_microcredits,
                  usd(c.amount_microcredits), std::move(c.status), c.save_payment_method};
}

}  // namespace ze::binding
