#include "binding/records/usage_report.h"

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"

namespace ze::binding {
namespace {


constexpr RecordField kUsageEventFields[] = {
    field<&UsageEvent::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&UsageEvent::key_id>("key_id", "The API key that incurred the charge."),
    field<&UsageEvent::pool_id>("pool_id", "The credit pool it was charged against."),
    field<&UsageEvent::resource_type>("resource_type",
                                      "What was consumed: \"cpu\", \"vm_cpu\", \"disk\", \"network_egress\", ..."),
    field<&UsageEvent::quantity>("quantity", "How much of it, counted in `unit`."),
    field<&UsageEvent::unit>("unit", "The unit of `quantity`, such as \"vcpu-seconds\"."),
    field<&UsageEvent::cost_microcredits>("cost_microcredits", "What it cost."),
    field<&UsageEvent::cost_usd>("cost_usd", "That cost in US dollars."),
    field<&UsageEvent::resource_id>("resource_id",
                                    "The machine, volume or snapshot charged for, when the charge names one."),
    field<&UsageEvent::resource_name>("resource_name", "That resource's name at the time of the charge."),
    field<&UsageEvent::created_at>("created_at", "When the charge was recorded (Unix epoch milliseconds)."),
};
constexpr RecordClass kUsageEventRecord{"One metered charge.", kUsageEventFields,
                                        record_ops<UsageEvent>(), &kUsageEventClass};

constexpr RecordField kAccountActivityFields[] = {
    field<&AccountActivity::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&AccountActivity::kind>("kind", "What changed the balance: \"top_up\"."),
    field<&AccountActivity::amount_microcredits>("amount_microcredits", "The amount of credit involved."),
    field<&AccountActivity::amount_usd>("amount_usd", "That amount in US dollars."),
    field<&AccountActivity::status>("status", "\"pending\", \"paid\", \"failed\" or \"canceled\"."),
    field<&AccountActivity::created_at>("created_at", "When the activity was created (Unix epoch milliseconds)."),
    field<&AccountActivity::effective_at>("effective_at", "When it affected the balance, if it has."),
};
constexpr RecordClass kAccountActivityRecord{"One change to the account balance that is not usage; currently always a top-up.",
    kAccountActivityFields, record_ops<AccountActivity>(), &kAccountActivityClass};

constexpr RecordField kResourceSpendFields[] = {
    field<&ResourceSpend::resource_type>("resource_type", "What was consumed."),
    field<&ResourceSpend::total_quantity>("total_quantity", "Total consumption, in that resource's own unit."),
    field<&ResourceSpend::cost_microcredits>("cost_microcredits", "What it cost."),
    field<&ResourceSpend::cost_usd>("cost_usd", "That cost in US dollars."),
};
constexpr RecordClass kResourceSpendRecord{"Spend rolled up by what was consumed.",
                                           kResourceSpendFields, record_ops<ResourceSpend>(), &kResourceSpendClass};

constexpr RecordField kInstanceSpendFields[] = {
    field<&InstanceSpend::resource_type>("resource_type", "What was consumed."),
    field<&InstanceSpend::resource_id>("resource_id", "The resource charged, when the charge names one."),
    field<&InstanceSpend::resource_name>("resource_name", "Its name at the time of the charge."),
    field<&InstanceSpend::total_quantity>("total_quantity", "Total consumption, in that resource's own unit."),
    field<&InstanceSpend::cost_microcredits>("cost_microcredits", "What it cost."),
    field<&InstanceSpend::cost_usd>("cost_usd", "That cost in US dollars."),
    field<&InstanceSpend::event_count>("event_count", "How many metered charges rolled into this row."),
};
constexpr RecordClass kInstanceSpendRecord{"Spend rolled up by the individual machine, volume or snapshot behind it.\n\n"
    "The \"which of my things cost money\" view: a per-resource-type total says\n"
    "compute was expensive, this says which machine.",
    kInstanceSpendFields, record_ops<InstanceSpend>(), &kInstanceSpendClass};

constexpr RecordField kDailySpendFields[] = {
    field<&DailySpend::day>("day", "The day, as the server labels it (`YYYY-MM-DD`, UTC)."),
    field<&DailySpend::cost_microcredits>("cost_microcredits", "What that day cost."),
    field<&DailySpend::cost_usd>("cost_usd", "That cost in US dollars."),
};
constexpr RecordClass kDailySpendRecord{"One calendar day of spend.", kDailySpendFields,
                                        record_ops<DailySpend>(), &kDailySpendClass};

constexpr RecordField kUsagePointFields[] = {
    field<&UsagePoint::bucket_start>("bucket_start", "Start of the bucket (Unix epoch milliseconds)."),
    field<&UsagePoint::resource_type>("resource_type", "What was consumed in it."),
    field<&UsagePoint::total_quantity>("total_quantity",
                                       "Total consumption over the bucket, in that resource's own unit."),
    field<&UsagePoint::cost_microcredits>("cost_microcredits", "What the bucket cost."),
    field<&UsagePoint::cost_usd>("cost_usd", "That cost in US dollars."),
};
constexpr RecordClass kUsagePointRecord{"One time bucket of one resource type, for a usage-over-time chart.\n\n"
    "`total_quantity / bucket_seconds` is the average resource in use across\n"
    "the bucket.",
    kUsagePointFields, record_ops<UsagePoint>(), &kUsagePointClass};

constexpr RecordField kUsageReportFields[] = {
    field<&UsageReport::pool_id>("pool_id", "The credit pool this reports on."),
    field<&UsageReport::since>("since", "Start of the window, when one was asked for."),
    field<&UsageReport::until>("until", "End of the window, when one was asked for."),
    field<&UsageReport::total_cost_microcredits>("total_cost_microcredits", "Everything the window cost."),
    field<&UsageReport::total_cost_usd>("total_cost_usd", "That total in US dollars."),
    field<&UsageReport::by_resource>("by_resource", "Rolled up by what was consumed."),
    field<&UsageReport::by_instance>("by_instance", "Rolled up by which machine, volume or snapshot consumed it."),
    field<&UsageReport::by_day>("by_day", "Rolled up by day."),
    field<&UsageReport::series>("series", "Bucketed series; empty unless `bucket_seconds` asked for one."),
    field<&UsageReport::recent_events>("recent_events", "Most recent itemized charges within the query window."),
    field<&UsageReport::account_activity>("account_activity",
                                          "Top-ups and other account-level balance changes within the window."),
};
constexpr RecordClass kUsageReportRecord{"Spend over a window, rolled up three ways.",
                                         kUsageReportFields, record_ops<UsageReport>(), &kUsageReportClass};

double cost_usd(std::int64_t micro) { return rpc::microcredits_to_usd(micro); }
std::string text(rpc::BillingResourceType type) { return std::string(rpc::to_string(type)); }

}  // namespace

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

const RecordClass& RecordTraits<UsageEvent>::record_class() { return kUsageEventRecord; }
const RecordClass& RecordTraits<AccountActivity>::record_class() { return kAccountActivityRecord; }
const RecordClass& RecordTraits<ResourceSpend>::record_class() { return kResourceSpendRecord; }
const RecordClass& RecordTraits<InstanceSpend>::record_class() { return kInstanceSpendRecord; }
const RecordClass& RecordTraits<DailySpend>::record_class() { return kDailySpendRecord; }
const RecordClass& RecordTraits<UsagePoint>::record_class() { return kUsagePointRecord; }
const RecordClass& RecordTraits<UsageReport>::record_class() { return kUsageReportRecord; }

std::vector<UsageEvent> usage_events_from_wire(std::vector<rpc::UsageEvent> events) {
  std::vector<UsageEvent> out;
  out.reserve(events.size());
  for (auto& e : events) {
    // The micro-USD cost is exact; its cents twin is not used.
    out.push_back(UsageEvent{id_text(e.id), id_text(e.token_id), id_text(e.billing_pool_id), text(e.resource_type),
                             e.quantity, std::move(e.unit), e.cost_micro_usd, cost_usd(e.cost_micro_usd),
                             id_text(e.resource_id), std::move(e.resource_name), e.created_at});
  }
  return out;
}

UsageReport usage_report_from_wire(rpc::UsageSummary s) {
  UsageReport out;
  out.pool_id = id_text(s.billing_pool_id);
  out.since = s.since;
  out.until = s.until;
  out.total_cost_microcredits = s.total_cost_micro_usd;
  out.total_cost_usd = cost_usd(s.total_cost_micro_usd);
  out.by_resource.reserve(s.resources.size());
  for (const auto& r : s.resources) {
    out.by_resource.push_back(
        ResourceSpend{text(r.resource_type), r.total_quantity, r.total_cost_micro_usd, cost_usd(r.total_cost_micro_usd)});
  }
  out.by_instance.reserve(s.resource_spend.size());
  for (auto& r : s.resource_spend) {
    out.by_instance.push_back(InstanceSpend{text(r.resource_type), id_text(r.resource_id), std::move(r.resource_name),
                                            r.total_quantity, r.total_cost_micro_usd, cost_usd(r.total_cost_micro_usd),
                                            r.event_count});
  }
  out.by_day.reserve(s.daily_spend.size());
  for (auto& d : s.daily_spend) {
    out.by_day.push_back(DailySpend{std::move(d.day), d.total_cost_micro_usd, cost_usd(d.total_cost_micro_usd)});
  }
  out.series.reserve(s.usage_series.size());
  for (const auto& p : s.usage_series) {
    out.series.push_back(UsagePoint{p.bucket_start, text(p.resource_type), p.total_quantity, p.total_cost_micro_usd,
                                    cost_usd(p.total_cost_micro_usd)});
  }
  out.recent_events = usage_events_from_wire(std::move(s.recent_events));
  out.account_activity.reserve(s.account_activity.size());
  for (const auto& a : s.account_activity) {
    // Balance activity is reported in cents only.
    const std::int64_t amount = rpc::cents_to_microcredits(a.amount_cents);
    out.account_activity.push_back(AccountActivity{id_text(a.id), std::string(rpc::to_string(a.kind)), amount,
                                                   cost_usd(amount), std::string(rpc::to_string(a.status)), a.created_at,
                                                   a.effective_at});
  }
  return out;
}

}  // namespace ze::binding
