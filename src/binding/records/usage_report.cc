/*
 * Gives Python the account's spending: single charges, balance changes, several roll-ups and the
 * report that holds them all. Money is stored once and shown twice, as whole microcredits and as a
 * US dollar float, by binding one member to two entries with different converters. The local
 * aliases keep the platform's type names apart from the Python class names, which differ. Each
 * descriptor is then handed out by class id and by C++ type.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"

namespace ze::binding {
namespace {

using Charge = rpc::UsageEvent;
using BalanceChange = rpc::BillingAccountActivity;
using TypeSpend = rpc::UsageResourceSummary;
using InstanceRow = rpc::UsageResourceInstanceSummary;
using DayRow = rpc::UsageDailySummary;
using SeriesPoint = rpc::UsageSeriesPoint;
using Report = rpc::UsageSummary;

// The micro-USD amounts are exact and read as microcredits; balance
// activity comes in cents only and is scaled.
double usage_usd(std::int64_t micro) { return rpc::microcredits_to_usd(micro); }
// Goes through microcredits so that `amount_usd` rests on the same conversion as
// `amount_microcredits`. An amount of 250 cents becomes 2500000 microcredits and then 2.5 dollars.
double cents_to_usd(std::int64_t cents) { return rpc::microcredits_to_usd(rpc::cents_to_microcredits(cents)); }

// cost_micro_usd appears in two entries: a charge of 1500000 reads as 1500000 in
// `cost_microcredits` and 1.5 in `cost_usd`. Add up the whole numbers and convert once at the end,
// because a float cannot hold every decimal amount exactly. Some names change on the way out too:
// token_id becomes `key_id` and billing_pool_id becomes `pool_id`.
constexpr RecordField kUsageEventFields[] = {
    from<&Charge::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&Charge::token_id>("key_id", "The API key that incurred the charge."),
    from<&Charge::billing_pool_id>("pool_id", "The credit pool it was charged against."),
    from<&Charge::resource_type>("resource_type",
                                 "What was consumed: \"cpu\", \"vm_cpu\", \"disk\", \"network_egress\", ..."),
    from<&Charge::quantity>("quantity", "How much of it, counted in `unit`."),
    from<&Charge::unit>("unit", "The unit of `quantity`, such as \"vcpu-seconds\"."),
    from<&Charge::cost_micro_usd>("cost_microcredits", "What it cost."),
    from<&Charge::cost_micro_usd, &usage_usd>("cost_usd", "That cost in US dollars."),
    from<&Charge::resource_id>("resource_id",
                               "The machine, volume or snapshot charged for, when the charge names one."),
    from<&Charge::resource_name>("resource_name", "That resource's name at the time of the charge."),
    from<&Charge::created_at>("created_at", "When the charge was recorded (Unix epoch milliseconds)."),
};
// A quantity means nothing without its `unit`, so do not add up charges whose units differ.
constexpr RecordClass kUsageEventRecord{"One metered charge.", kUsageEventFields,
                                        record_ops<Charge>(), &kUsageEventClass};

// Unlike the usage tables, both amounts here start from cents and each needs a converter; bound
// bare, the member would give Python cents under a microcredit name.
constexpr RecordField kAccountActivityFields[] = {
    from<&BalanceChange::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&BalanceChange::kind>("kind", "What changed the balance: \"top_up\"."),
    from<&BalanceChange::amount_cents, &rpc::cents_to_microcredits>("amount_microcredits",
                                                                    "The amount of credit involved."),
    from<&BalanceChange::amount_cents, &cents_to_usd>("amount_usd", "That amount in US dollars."),
    from<&BalanceChange::status>("status", "\"pending\", \"paid\", \"failed\" or \"canceled\"."),
    from<&BalanceChange::created_at>("created_at", "When the activity was created (Unix epoch milliseconds)."),
    from<&BalanceChange::effective_at>("effective_at", "When it affected the balance, if it has."),
};
// The status matters when adding these up, since a pending, failed or canceled top-up is listed
// with an amount as well.
constexpr RecordClass kAccountActivityRecord{"One change to the account balance that is not usage; currently always a top-up.",
    kAccountActivityFields, record_ops<BalanceChange>(), &kAccountActivityClass};

// This row has no unit field, so `total_quantity` can be compared only between rows of the same
// `resource_type`.
constexpr RecordField kResourceSpendFields[] = {
    from<&TypeSpend::resource_type>("resource_type", "What was consumed."),
    from<&TypeSpend::total_quantity>("total_quantity", "Total consumption, in that resource's own unit."),
    from<&TypeSpend::total_cost_micro_usd>("cost_microcredits", "What it cost."),
    from<&TypeSpend::total_cost_micro_usd, &usage_usd>("cost_usd", "That cost in US dollars."),
};
constexpr RecordClass kResourceSpendRecord{"Spend rolled up by what was consumed.",
                                           kResourceSpendFields, record_ops<TypeSpend>(), &kResourceSpendClass};

// The same resource type can appear in many rows, one for each resource behind it. `resource_id`
// may be missing, so it cannot serve as a key without a check.
constexpr RecordField kInstanceSpendFields[] = {
    from<&InstanceRow::resource_type>("resource_type", "What was consumed."),
    from<&InstanceRow::resource_id>("resource_id", "The resource charged, when the charge names one."),
    from<&InstanceRow::resource_name>("resource_name", "Its name at the time of the charge."),
    from<&InstanceRow::total_quantity>("total_quantity", "Total consumption, in that resource's own unit."),
    from<&InstanceRow::total_cost_micro_usd>("cost_microcredits", "What it cost."),
    from<&InstanceRow::total_cost_micro_usd, &usage_usd>("cost_usd", "That cost in US dollars."),
    from<&InstanceRow::event_count>("event_count", "How many metered charges rolled into this row."),
};
constexpr RecordClass kInstanceSpendRecord{"Spend rolled up by the individual machine, volume or snapshot behind it.\n\n"
    "The \"which of my things cost money\" view: a per-resource-type total says\n"
    "compute was expensive, this says which machine.",
    kInstanceSpendFields, record_ops<InstanceRow>(), &kInstanceSpendClass};

// `day` is a label from the server and not a timestamp, unlike the millisecond times elsewhere in
// these records. Days are cut in UTC, so they may not line up with a caller's local calendar.
constexpr RecordField kDailySpendFields[] = {
    from<&DayRow::day>("day", "The day, as the server labels it (`YYYY-MM-DD`, UTC)."),
    from<&DayRow::total_cost_micro_usd>("cost_microcredits", "What that day cost."),
    from<&DayRow::total_cost_micro_usd, &usage_usd>("cost_usd", "That cost in US dollars."),
};
constexpr RecordClass kDailySpendRecord{"One calendar day of spend.", kDailySpendFields,
                                        record_ops<DayRow>(), &kDailySpendClass};

// A point is identified by its bucket start and its resource type together; two types used in the
// same bucket make two points with the same `bucket_start`.
constexpr RecordField kUsagePointFields[] = {
    from<&SeriesPoint::bucket_start>("bucket_start", "Start of the bucket (Unix epoch milliseconds)."),
    from<&SeriesPoint::resource_type>("resource_type", "What was consumed in it."),
    from<&SeriesPoint::total_quantity>("total_quantity",
                                       "Total consumption over the bucket, in that resource's own unit."),
    from<&SeriesPoint::total_cost_micro_usd>("cost_microcredits", "What the bucket cost."),
    from<&SeriesPoint::total_cost_micro_usd, &usage_usd>("cost_usd", "That cost in US dollars."),
};
// The bucket length is not a field of the point, so the caller must keep the `bucket_seconds` it
// asked for. With 3600-second buckets, a quantity of 7200 vcpu-seconds means two vCPUs in use on
// average.
constexpr RecordClass kUsagePointRecord{"One time bucket of one resource type, for a usage-over-time chart.\n\n"
    "`total_quantity / bucket_seconds` is the average resource in use across\n"
    "the bucket.",
    kUsagePointFields, record_ops<SeriesPoint>(), &kUsagePointClass};

// Two of these members are easy to mix up: `resources` holds the totals per resource type and is
// published as `by_resource`, while `resource_spend` holds the rows per machine, volume or
// snapshot and is published as `by_instance`. The lists contain the record types defined above.
constexpr RecordField kUsageReportFields[] = {
    from<&Report::billing_pool_id>("pool_id", "The credit pool this reports on."),
    from<&Report::since>("since", "Start of the window, when one was asked for."),
    from<&Report::until>("until", "End of the window, when one was asked for."),
    from<&Report::total_cost_micro_usd>("total_cost_microcredits", "Everything the window cost."),
    from<&Report::total_cost_micro_usd, &usage_usd>("total_cost_usd", "That total in US dollars."),
    from<&Report::resources>("by_resource", "Rolled up by what was consumed."),
    from<&Report::resource_spend>("by_instance", "Rolled up by which machine, volume or snapshot consumed it."),
    from<&Report::daily_spend>("by_day", "Rolled up by day."),
    from<&Report::usage_series>("series", "Bucketed series; empty unless `bucket_seconds` asked for one."),
    from<&Report::recent_events>("recent_events", "Most recent itemized charges within the query window."),
    from<&Report::account_activity>("account_activity",
                                    "Top-ups and other account-level balance changes within the window."),
};
// The three roll-ups are views of the same spending, by type, by instance and by day, so adding
// them together would count it three times. Account activity is not usage and stands apart from
// the total.
constexpr RecordClass kUsageReportRecord{"Spend over a window, rolled up three ways.",
                                         kUsageReportFields, record_ops<Report>(), &kUsageReportClass};

}  // namespace

// Here the class ids carry the Python names, such as UsageEvent and UsageReport, and each one must
// point at the descriptor with the matching class slot.
template <>
PyObject* build_class<ClassId::UsageEvent>() {
  return record_type<&kUsageEventRecord>();
}
template <>
PyObject* build_class<ClassId::AccountActivity>() {
  return record_type<&kAccountActivityRecord>();
}
template <>
PyObject* build_class<ClassId::ResourceSpend>() {
  return record_type<&kResourceSpendRecord>();
}
template <>
PyObject* build_class<ClassId::InstanceSpend>() {
  return record_type<&kInstanceSpendRecord>();
}
template <>
PyObject* build_class<ClassId::DailySpend>() {
  return record_type<&kDailySpendRecord>();
}
template <>
PyObject* build_class<ClassId::UsagePoint>() {
  return record_type<&kUsagePointRecord>();
}
template <>
PyObject* build_class<ClassId::UsageReport>() {
  return record_type<&kUsageReportRecord>();
}

// The types are spelled with their rpc names here instead of the aliases used in the tables. An
// alias is the same type, so Charge and rpc::UsageEvent lead to one specialization, and Report is
// rpc::UsageSummary.
const RecordClass& RecordTraits<rpc::UsageEvent>::record_class() { return kUsageEventRecord; }
const RecordClass& RecordTraits<rpc::BillingAccountActivity>::record_class() { return kAccountActivityRecord; }
const RecordClass& RecordTraits<rpc::UsageResourceSummary>::record_class() { return kResourceSpendRecord; }
const RecordClass& RecordTraits<rpc::UsageResourceInstanceSummary>::record_class() { return kInstanceSpendRecord; }
const RecordClass& RecordTraits<rpc::UsageDailySummary>::record_class() { return kDailySpendRecord; }
const RecordClass& RecordTraits<rpc::UsageSeriesPoint>::record_class() { return kUsagePointRecord; }
const RecordClass& RecordTraits<rpc::UsageSummary>::record_class() { return kUsageReportRecord; }

}  // namespace ze::binding
