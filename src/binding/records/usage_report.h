// The usage records: single charges, balance activity, the roll-ups of a
// report and the report itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/usage.h"

namespace ze::binding {

struct UsageEvent {
  std::string id;
  std::string key_id;
  std::string pool_id;
  std::string resource_type;
  std::int64_t quantity = 0;
  std::string unit;
  std::int64_t cost_microcredits = 0;
  double cost_usd = 0;
  std::optional<std::string> resource_id;
  std::optional<std::string> resource_name;
  std::int64_t created_at = 0;
};

struct AccountActivity {
  std::string id;
  std::string kind;
  std::int64_t amount_microcredits = 0;
  double amount_usd = 0;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> effective_at;
};

struct ResourceSpend {
  std::string resource_type;
  std::int64_t total_quantity = 0;
  std::int64_t cost_microcredits = 0;
  double cost_usd = 0;
};

struct InstanceSpend {
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::optional<std::string> resource_name;
  std::int64_t total_quantity = 0;
  std::int64_t cost_microcredits = 0;
  double cost_usd = 0;
  std::int64_t event_count = 0;
};

struct DailySpend {
  std::string day;  // "YYYY-MM-DD" (UTC) as the server labels it
  std::int64_t cost_microcredits = 0;
  double cost_usd = 0;
};

struct UsagePoint {
  std::int64_t bucket_start = 0;
  std::string resource_type;
  std::int64_t total_quantity = 0;
  std::int64_t cost_microcredits = 0;
  double cost_usd = 0;
};

struct UsageReport {
  std::string pool_id;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::int64_t total_cost_microcredits = 0;
  double total_cost_usd = 0;
  std::vector<ResourceSpend> by_resource;
  std::vector<InstanceSpend> by_instance;
  std::vector<DailySpend> by_day;
  std::vector<UsagePoint> series;
  std::vector<UsageEvent> recent_events;
  std::vector<AccountActivity> account_activity;
};

template <>
struct RecordTraits<UsageEvent> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<AccountActivity> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<ResourceSpend> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<InstanceSpend> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<DailySpend> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<UsagePoint> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<UsageReport> {
  static const RecordClass& record_class();
};

// Conversions of the platform's replies: exact micro-USD amounts as
// microcredits, the activity's cents scaled, `_usd` derived. Pure; any
// thread.
std::vector<UsageEvent> usage_events_from_wire(std::vector<rpc::UsageEvent> events);
UsageReport usage_report_from_wire(rpc::UsageSummary summary);

}  // namespace ze::binding
