/*
 * Describes the billing structs to Python as constant tables, one record class for each struct. A
 * field table maps struct members, or functions computed from them, to Python names and
 * docstrings; a RecordClass joins that table with the operations for the struct and its class
 * slot. The build_class specialisations give a record to record_type to make the Python type,
 * while the RecordTraits functions return the same record by reference, so both routes rely on one
 * description.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"

namespace ze::binding {
namespace {

using Totals = core::usage::UsageTotals;
using Lifecycle = rpc::BillingLifecycle;
using Recharge = core::usage::AutoRechargeInfo;
using TopUpRow = core::usage::TopUpInfo;
using Limits = core::usage::LimitsInfo;
using Status = core::usage::BillingStatusInfo;
using CheckoutRow = core::usage::CheckoutInfo;

// Money is integer microcredits; each amount also shows as a `_usd` float
// for display, read from the same field.
double usd(std::int64_t micro) { return rpc::microcredits_to_usd(micro); }
// Status keeps these amounts one level down, in `totals`, and a pointer to a member of Status
// cannot name a member of that nested struct. These six functions reach through it, so that the
// status table can list the amounts as its own top-level fields through computed<>. The first
// three return the integer unchanged.
std::int64_t balance_microcredits(const Status& s) { return s.totals.balance_microcredits; }
std::int64_t total_added_microcredits(const Status& s) { return s.totals.total_added_microcredits; }
std::int64_t spent_microcredits(const Status& s) { return s.totals.spent_microcredits; }
// The dollar forms start from the same nested integers as the functions above, so the two views of
// an amount cannot drift apart.
double balance_usd(const Status& s) { return usd(s.totals.balance_microcredits); }
double total_added_usd(const Status& s) { return usd(s.totals.total_added_microcredits); }
double spent_usd(const Status& s) { return usd(s.totals.spent_microcredits); }

// A member listed alone is exposed as it is; with `&usd` as the second template argument its value
// goes through that conversion first. The same member can therefore stand in two rows under two
// Python names. Exact comparisons and sums belong on the integer row, since a double cannot hold
// most decimal fractions exactly.
constexpr RecordField kUsageSummaryFields[] = {
    from<&Totals::balance_microcredits>(
        "balance_microcredits",
        "Credit remaining. Can be negative: the platform lets a balance go under\n"
        "zero rather than cut a running workload dead."),
    from<&Totals::balance_microcredits, &usd>("balance_usd", "Credit remaining, in US dollars."),
    from<&Totals::total_added_microcredits>("total_added_microcredits", "Everything ever added to the account."),
    from<&Totals::total_added_microcredits, &usd>("total_added_usd", "Everything ever added, in US dollars."),
    from<&Totals::spent_microcredits>("spent_microcredits", "Everything ever spent."),
    from<&Totals::spent_microcredits, &usd>("spent_usd", "Everything ever spent, in US dollars."),
};
// The table, the operations and the class slot have to describe the same struct, here Totals. A
// constexpr record can only name a table already defined, which is why each table comes before its
// record.
constexpr RecordClass kUsageSummaryRecord{"The account's balance and lifetime totals.\n\n"
    "Money is integer microcredits, with derived `_usd` floats for display.\n"
    "A snapshot, not a stream: metering is asynchronous, so spend lags real\n"
    "usage by seconds.",
    kUsageSummaryFields, record_ops<Totals>(), &kUsageSummaryClass};

// The timestamps are listed in the order an unpaid account meets them: balance at zero, end of
// compute grace, end of data retention, deletion. This struct comes from the rpc namespace, where
// the others here come from core::usage, and its members are exposed without a conversion
// function.
constexpr RecordField kBillingLifecycleFields[] = {
    from<&Lifecycle::phase>("phase",
                            "\"active\", \"compute_grace\", \"data_retention\" or \"deleted\"."),
    from<&Lifecycle::zero_balance_started_at>("zero_balance_started_at",
                                              "When the balance first reached zero, if it has."),
    from<&Lifecycle::compute_grace_ends_at>("compute_grace_ends_at",
                                            "When compute stops running for an unpaid account."),
    from<&Lifecycle::data_retention_ends_at>("data_retention_ends_at",
                                             "When an unpaid account's data is removed."),
    from<&Lifecycle::deleted_at>("deleted_at", "When the account was deleted, if it was."),
};
constexpr RecordClass kBillingLifecycleRecord{"Where an account sits on the unpaid-balance ladder.",
                                              kBillingLifecycleFields, record_ops<Lifecycle>(),
                                              &kBillingLifecycleClass};

// Threshold and amount are separate quantities. With a threshold of 5000000 and an amount of
// 20000000 microcredits, a balance that falls to exactly 5000000 already qualifies, and the
// recharge brings it to 25000000. Callers need both `enabled` and `payment_method_eligible` to
// tell whether a recharge can happen at all.
constexpr RecordField kAutoRechargeFields[] = {
    from<&Recharge::enabled>("enabled", "Whether the platform recharges at all."),
    from<&Recharge::threshold_microcredits>("threshold_microcredits",
                                            "Balance at or below which a recharge fires."),
    from<&Recharge::threshold_microcredits, &usd>("threshold_usd", "That threshold in US dollars."),
    from<&Recharge::amount_microcredits>("amount_microcredits", "What each recharge buys."),
    from<&Recharge::amount_microcredits, &usd>("amount_usd", "That amount in US dollars."),
    from<&Recharge::payment_method_id>("payment_method_id",
                                       "The saved payment method selected for automatic recharges."),
    from<&Recharge::payment_method_eligible>(
        "payment_method_eligible",
        "Whether that payment method can be charged without the customer\n"
        "present; `enabled` with this False never recharges."),
    from<&Recharge::last_failure>("last_failure", "Why the last attempt failed, if one did."),
};
constexpr RecordClass kAutoRechargeRecord{"The automatic top-up settings.", kAutoRechargeFields,
                                          record_ops<Recharge>(), &kAutoRechargeClass};

// `created_at` and `paid_at` mark two different moments, so a purchase can exist with no payment
// time. Only the amount has a second row in dollars; the remaining members are exposed directly.
constexpr RecordField kTopUpFields[] = {
    from<&TopUpRow::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&TopUpRow::amount_microcredits>("amount_microcredits", "What was bought."),
    from<&TopUpRow::amount_microcredits, &usd>("amount_usd", "That amount in US dollars."),
    from<&TopUpRow::status>("status", "\"pending\", \"paid\", \"failed\" or \"canceled\"."),
    from<&TopUpRow::save_payment_method>("save_payment_method",
                                         "Whether the payment method was kept for future charges."),
    from<&TopUpRow::created_at>("created_at", "When the purchase was started (Unix epoch milliseconds)."),
    from<&TopUpRow::paid_at>("paid_at", "When the money landed, if it has."),
};
constexpr RecordClass kTopUpRecord{"One credit purchase.", kTopUpFields, record_ops<TopUpRow>(),
                                   &kTopUpClass};

// These bounds have no `_usd` rows, unlike the amounts in the other money tables, so a value is
// checked against them in integer microcredits. Purchases, recharge thresholds and recharge
// amounts each have their own minimum and maximum; a value valid for one need not be valid for
// another. The presets are a collection, not a single amount.
constexpr RecordField kBillingLimitsFields[] = {
    from<&Limits::minimum_microcredits>("minimum_microcredits", "Smallest purchase the server accepts."),
    from<&Limits::maximum_microcredits>("maximum_microcredits", "Largest purchase the server accepts."),
    from<&Limits::presets_microcredits>("presets_microcredits",
                                        "The amounts the platform suggests, in its order."),
    from<&Limits::minimum_auto_recharge_threshold_microcredits>(
        "minimum_auto_recharge_threshold_microcredits", "Smallest balance threshold accepted for automatic recharge."),
    from<&Limits::maximum_auto_recharge_threshold_microcredits>(
        "maximum_auto_recharge_threshold_microcredits", "Largest balance threshold accepted for automatic recharge."),
    from<&Limits::minimum_auto_recharge_amount_microcredits>("minimum_auto_recharge_amount_microcredits",
                                                             "Smallest automatic recharge amount accepted."),
    from<&Limits::maximum_auto_recharge_amount_microcredits>("maximum_auto_recharge_amount_microcredits",
                                                             "Largest automatic recharge amount accepted."),
};
constexpr RecordClass kBillingLimitsRecord{"The bounds for top-ups and automatic recharge. The server refuses values\n"
    "outside them, so a payment form reads them before it submits.",
    kBillingLimitsFields, record_ops<Limits>(), &kBillingLimitsClass};

// Two kinds of row meet here. The six money rows are computed from the nested totals, so Python
// sees them directly on the status and finds no `totals` field. The last four rows expose their
// members whole, so the fields of the lifecycle, for example, are reached through `lifecycle` and
// not flattened into this record.
constexpr RecordField kBillingStatusFields[] = {
    computed<&balance_microcredits>(
        "balance_microcredits",
        "Credit remaining; may be negative, since the platform lets a balance\n"
        "go under zero rather than stop a running workload."),
    computed<&balance_usd>("balance_usd", "Credit remaining in US dollars."),
    computed<&total_added_microcredits>("total_added_microcredits", "Everything ever added to the account."),
    computed<&total_added_usd>("total_added_usd", "The same in US dollars."),
    computed<&spent_microcredits>("spent_microcredits", "Everything ever spent."),
    computed<&spent_usd>("spent_usd", "The same in US dollars."),
    from<&Status::lifecycle>("lifecycle", "Where an unpaid account sits on the grace ladder."),
    from<&Status::top_ups>("top_ups", "Recent credit purchases."),
    from<&Status::auto_recharge>("auto_recharge", "Automatic refill settings."),
    from<&Status::limits>("limits", "The bounds a checkout amount must fall inside."),
};
// The money names match those of the usage summary record above, so a name changed in one table
// must be changed in the other to keep the two reads alike.
constexpr RecordClass kBillingStatusRecord{"The account's billing state: money, grace and how it refills.\n\n"
    "Its three money pairs are the same read that `Usage.summary` returns.",
    kBillingStatusFields, record_ops<Status>(), &kBillingStatusClass};

// `top_up_id` ties the session to a purchase, whose `id` carries the same opaque value. The
// `status` here is the provider's view of the session and is distinct from the status of that
// purchase, so the values listed for a top-up should not be assumed here.
constexpr RecordField kCheckoutFields[] = {
    from<&CheckoutRow::url>("url",
                            "Send the customer here. The purchase happens on the payment\n"
                            "provider's page, not through this API."),
    from<&CheckoutRow::session_id>("session_id", "The provider's session id, for reconciling a webhook."),
    from<&CheckoutRow::top_up_id>("top_up_id", "The pending top-up this session will settle."),
    from<&CheckoutRow::amount_microcredits>("amount_microcredits", "What the session charges."),
    from<&CheckoutRow::amount_microcredits, &usd>("amount_usd", "That amount in US dollars."),
    from<&CheckoutRow::status>("status", "The session's state as the provider reports it."),
    from<&CheckoutRow::save_payment_method>("save_payment_method",
                                            "Whether the payment method will be kept for future charges."),
};
constexpr RecordClass kCheckoutRecord{"A hosted payment page for buying credit.", kCheckoutFields,
                                      record_ops<CheckoutRow>(), &kCheckoutClass};

}  // namespace

// The specialisations stand outside the unnamed namespace because they specialise a template of
// the enclosing one. The record's address is a template argument, which requires an object with
// static storage; each record thus gets its own instantiation of record_type. The result goes back
// to the caller unchanged, null included.
template <>
PyObject* build_class<ClassId::UsageSummary>() {
  return record_type<&kUsageSummaryRecord>();
}
// The pairing of class id and record is made by hand. All the records have the type RecordClass,
// so naming the wrong one here would still compile and would give Python the wrong fields under
// this id.
template <>
PyObject* build_class<ClassId::BillingLifecycle>() {
  return record_type<&kBillingLifecycleRecord>();
}
template <>
PyObject* build_class<ClassId::AutoRecharge>() {
  return record_type<&kAutoRechargeRecord>();
}
template <>
PyObject* build_class<ClassId::TopUp>() {
  return record_type<&kTopUpRecord>();
}
template <>
PyObject* build_class<ClassId::BillingLimits>() {
  return record_type<&kBillingLimitsRecord>();
}
template <>
PyObject* build_class<ClassId::BillingStatus>() {
  return record_type<&kBillingStatusRecord>();
}
template <>
PyObject* build_class<ClassId::Checkout>() {
  return record_type<&kCheckoutRecord>();
}

// Returning a reference is fine for the whole run because the records are constexpr objects with
// static storage, initialised before any dynamic initialiser. Each function must return the record
// whose table was written for the struct in its RecordTraits argument; the compiler cannot check
// this, since the return type is the same for all.
const RecordClass& RecordTraits<core::usage::UsageTotals>::record_class() { return kUsageSummaryRecord; }
const RecordClass& RecordTraits<rpc::BillingLifecycle>::record_class() { return kBillingLifecycleRecord; }
const RecordClass& RecordTraits<core::usage::AutoRechargeInfo>::record_class() { return kAutoRechargeRecord; }
const RecordClass& RecordTraits<core::usage::TopUpInfo>::record_class() { return kTopUpRecord; }
const RecordClass& RecordTraits<core::usage::LimitsInfo>::record_class() { return kBillingLimitsRecord; }
const RecordClass& RecordTraits<core::usage::BillingStatusInfo>::record_class() { return kBillingStatusRecord; }
const RecordClass& RecordTraits<core::usage::CheckoutInfo>::record_class() { return kCheckoutRecord; }

}  // namespace ze::binding
