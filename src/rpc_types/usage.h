// Metered usage: single charges and the roll-ups of a window.
//
// Each cost comes twice, in micro-USD and in cents; we report the micro-USD
// value (as microcredits) and leave the cents unused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/billing.h"

namespace ze::rpc {

// One metered charge.
struct UsageEvent {
  codec::Uuid id{};
  codec::Uuid token_id{};  // the API key that incurred it
  codec::Uuid billing_pool_id{};
  BillingResourceType resource_type = BillingResourceType::cpu;
  std::int64_t quantity = 0;  // counted in `unit`
  std::string unit;           // such as "vcpu-seconds"
  std::int64_t cost_micro_usd = 0;
  std::optional<codec::Uuid> resource_id;
  std::optional<std::string> resource_name;  // at the time of the charge
  std::int64_t created_at = 0;               // ms since the epoch
  std::int64_t cost_cents = 0;
  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};
constexpr auto schema_of(codec::Tag<UsageEvent>) {
  using T = UsageEvent;
  return codec::message<T>("ze_rpc::UsageEvent",
                           codec::field<0>("id", &T::id),
                           codec::field<1>("token_id", &T::token_id),
                           codec::field<2>("billing_pool_id", &T::billing_pool_id),
                           codec::field<3>("resource_type", &T::resource_type),
                           codec::field<4>("quantity", &T::quantity),
                           codec::field<5>("unit", &T::unit),
                           codec::field<6>("cost_micro_usd", &T::cost_micro_usd),
                           codec::field<7>("resource_id", &T::resource_id),
                           codec::field<8>("resource_name", &T::resource_name),
                           codec::field<9>("created_at", &T::created_at),
                           codec::field<10>("cost_cents", &T::cost_cents));
}

// The spend of one resource type over the window.
struct UsageResourceSummary {
  BillingResourceType resource_type = BillingResourceType::cpu;
  std::int64_t total_quantity = 0;
  std::int64_t total_cost_micro_usd = 0;
  std::int64_t total_cost_cents = 0;
  friend bool operator==(const UsageResourceSummary&, const UsageResourceSummary&) = default;
};
constexpr auto schema_of(codec::Tag<UsageResourceSummary>) {
  using T = UsageResourceSummary;
  return codec::message<T>("ze_rpc::UsageResourceSummary",
                           codec::field<0>("resource_type", &T::resource_type),
                           codec::field<1>("total_quantity", &T::total_quantity),
                           codec::field<2>("total_cost_micro_usd", &T::total_cost_micro_usd),
                           codec::field<3>("total_cost_cents", &T::total_cost_cents));
}

// The spend of one machine, volume or snapshot over the window.
struct UsageResourceInstanceSummary {
  BillingResourceType resource_type = BillingResourceType::cpu;
  std::optional<codec::Uuid> resource_id;
  std::optional<std::string> resource_name;
  std::int64_t total_quantity = 0;
  std::int64_t total_cost_micro_usd = 0;
  std::int64_t total_cost_cents = 0;
  std::int64_t event_count = 0;
  friend bool operator==(const UsageResourceInstanceSummary&, const UsageResourceInstanceSummary&) = default;
};
constexpr auto schema_of(codec::Tag<UsageResourceInstanceSummary>) {
  using T = UsageResourceInstanceSummary;
  return codec::message<T>("ze_rpc::UsageResourceInstanceSummary",
                           codec::field<0>("resource_type", &T::resource_type),
                           codec::field<1>("resource_id", &T::resource_id),
                           codec::field<2>("resource_name", &T::resource_name),
                           codec::field<3>("total_quantity", &T::total_quantity),
                           codec::field<4>("total_cost_micro_usd", &T::total_cost_micro_usd),
                           codec::field<5>("total_cost_cents", &T::total_cost_cents),
                           codec::field<6>("event_count", &T::event_count));
}

// The spend of one calendar day (UTC), labelled YYYY-MM-DD by the server.
struct UsageDailySummary {
  std::string day;
  std::int64_t total_cost_micro_usd = 0;
  std::int64_t total_cost_cents = 0;
  friend bool operator==(const UsageDailySummary&, const UsageDailySummary&) = default;
};
constexpr auto schema_of(codec::Tag<UsageDailySummary>) {
  using T = UsageDailySummary;
  return codec::message<T>("ze_rpc::UsageDailySummary",
                           codec::field<0>("day", &T::day),
                           codec::field<1>("total_cost_micro_usd", &T::total_cost_micro_usd),
                           codec::field<2>("total_cost_cents", &T::total_cost_cents));
}

// One time bucket of one resource type; the quantity over the bucket's
// length in seconds is the average amount in use.
struct UsageSeriesPoint {
  std::int64_t bucket_start = 0;  // ms since the epoch
  BillingResourceType resource_type = BillingResourceType::cpu;
  std::int64_t total_quantity = 0;
  std::int64_t total_cost_micro_usd = 0;
  std::int64_t total_cost_cents = 0;
  friend bool operator==(const UsageSeriesPoint&, const UsageSeriesPoint&) = default;
};
constexpr auto schema_of(codec::Tag<UsageSeriesPoint>) {
  using T = UsageSeriesPoint;
  return codec::message<T>("ze_rpc::UsageSeriesPoint",
                           codec::field<0>("bucket_start", &T::bucket_start),
                           codec::field<1>("resource_type", &T::resource_type),
                           codec::field<2>("total_quantity", &T::total_quantity),
                           codec::field<3>("total_cost_micro_usd", &T::total_cost_micro_usd),
                           codec::field<4>("total_cost_cents", &T::total_cost_cents));
}

// The account's spend over a window, rolled up several ways.
struct UsageSummary {
  codec::Uuid billing_pool_id{};
  std::optional<std::int64_t> since;  // ms since the epoch, as requested
  std::optional<std::int64_t> until;  // ms since the epoch, as requested
  std::int64_t total_cost_micro_usd = 0;
  std::int64_t total_cost_cents = 0;
  std::vector<UsageResourceSummary> resources;
  std::vector<UsageEvent> recent_events;
  std::vector<UsageDailySummary> daily_spend;
  std::vector<UsageResourceInstanceSummary> resource_spend;
  std::vector<BillingAccountActivity> account_activity;
  std::vector<UsageSeriesPoint> usage_series;  // empty unless buckets were asked for
  friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};
constexpr auto schema_of(codec::Tag<UsageSummary>) {
  using T = UsageSummary;
  return codec::message<T>("ze_rpc::UsageSummary",
                           codec::field<0>("billing_pool_id", &T::billing_pool_id),
                           codec::field<1>("since", &T::since),
                           codec::field<2>("until", &T::until),
                           codec::field<3>("total_cost_micro_usd", &T::total_cost_micro_usd),
                           codec::field<4>("total_cost_cents", &T::total_cost_cents),
                           codec::field<5>("resources", &T::resources),
                           codec::field<6>("recent_events", &T::recent_events),
                           codec::field<7>("daily_spend", &T::daily_spend),
                           codec::field<8>("resource_spend", &T::resource_spend),
                           codec::field<9>("account_activity", &T::account_activity),
                           codec::defaulted<10>("usage_series", &T::usage_series));
}

}  // namespace ze::rpc
