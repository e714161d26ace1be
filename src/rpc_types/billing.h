// The account's billing state: balance ladder, credit purchases, automatic
// recharge and purchase bounds; with the money rules every report follows.
//
// Amounts are signed 64-bit integers whose field-name suffix is the unit:
// `_cents` (US cents), `_micro_usd` and `_microcredits` (one credit is one
// US dollar). We report everything in microcredits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// Cents as microcredits: × 10,000, saturating at the signed 64-bit bounds
// (the product of a plausible amount never overflows, but the wire value is
// the peer's to choose).
std::int64_t cents_to_microcredits(std::int64_t cents);

// The US-dollar figure of a microcredit amount.
double microcredits_to_usd(std::int64_t microcredits);

// What a charge consumed. The texts are also the spellings callers use to
// filter usage by resource type.
enum class BillingResourceType : std::uint32_t {
  cpu = 0,
  memory = 1,
  disk = 2,
  network_egress = 3,
  api_call = 4,
  vm_start = 5,
  vm_stop = 6,
  vm_snapshot = 7,
  vm_wake = 8,
  vm_restart = 9,
  vm_cpu = 10,
  vm_memory = 11,
};
constexpr auto schema_of(codec::Tag<BillingResourceType>) {
  using T = BillingResourceType;
  return codec::unit_enum<T>("ze_rpc::BillingResourceType", codec::kStrict,
                             codec::unit<T::cpu>("Cpu"), codec::unit<T::memory>("Memory"),
                             codec::unit<T::disk>("Disk"), codec::unit<T::network_egress>("NetworkEgress"),
                             codec::unit<T::api_call>("ApiCall"), codec::unit<T::vm_start>("VmStart"),
                             codec::unit<T::vm_stop>("VmStop"), codec::unit<T::vm_snapshot>("VmSnapshot"),
                             codec::unit<T::vm_wake>("VmWake"), codec::unit<T::vm_restart>("VmRestart"),
                             codec::unit<T::vm_cpu>("VmCpu"), codec::unit<T::vm_memory>("VmMemory"));
}
// "cpu", "network_egress", "vm_memory", ...
std::string_view to_string(BillingResourceType type);

// The rungs an unpaid balance climbs. Wire index 1 belongs to no value and
// is refused like any unknown index.
enum class BillingLifecyclePhase : std::uint32_t {
  active = 0,
  compute_grace = 2,
  data_retention = 3,
  deleted = 4,
};
constexpr auto schema_of(codec::Tag<BillingLifecyclePhase>) {
  using T = BillingLifecyclePhase;
  return codec::unit_enum<T>("ze_rpc::BillingLifecyclePhase", codec::kStrict, codec::unit<T::active>("Active"),
                             codec::unit<T::compute_grace>("ComputeGrace"),
                             codec::unit<T::data_retention>("DataRetention"), codec::unit<T::deleted>("Deleted"));
}
// "active", "compute_grace", "data_retention" or "deleted".
std::string_view to_string(BillingLifecyclePhase phase);

struct BillingLifecycle {
  BillingLifecyclePhase phase = BillingLifecyclePhase::active;
  std::optional<std::int64_t> zero_balance_started_at;  // ms since the epoch
  std::optional<std::int64_t> compute_grace_ends_at;    // ms since the epoch
  std::optional<std::int64_t> data_retention_ends_at;   // ms since the epoch
  std::optional<std::int64_t> deleted_at;               // ms since the epoch
  friend bool operator==(const BillingLifecycle&, const BillingLifecycle&) = default;
};
constexpr auto schema_of(codec::Tag<BillingLifecycle>) {
  using T = BillingLifecycle;
  return codec::message<T>("ze_rpc::BillingLifecycle",
                           codec::field<0>("phase", &T::phase),
                           codec::field<1>("zero_balance_started_at", &T::zero_balance_started_at),
                           codec::field<2>("compute_grace_ends_at", &T::compute_grace_ends_at),
                           codec::field<3>("data_retention_ends_at", &T::data_retention_ends_at),
                           codec::field<4>("deleted_at", &T::deleted_at));
}

// The state of a payment, also of a balance activity.
enum class TopUpPaymentStatus : std::uint32_t { pending = 0, paid = 1, failed = 2, canceled = 3 };
constexpr auto schema_of(codec::Tag<TopUpPaymentStatus>) {
  using T = TopUpPaymentStatus;
  return codec::unit_enum<T>("ze_rpc::TopUpPaymentStatus", codec::kStrict, codec::unit<T::pending>("Pending"),
                             codec::unit<T::paid>("Paid"), codec::unit<T::failed>("Failed"),
                             codec::unit<T::canceled>("Canceled"));
}
// "pending", "paid", "failed" or "canceled".
std::string_view to_string(TopUpPaymentStatus status);

// One purchase of credit.
struct TopUpPayment {
  codec::Uuid id{};
  std::int64_t amount_cents = 0;
  TopUpPaymentStatus status = TopUpPaymentStatus::pending;
  bool save_payment_method = false;
  std::int64_t created_at = 0;          // ms since the epoch
  std::optional<std::int64_t> paid_at;  // ms since the epoch
  friend bool operator==(const TopUpPayment&, const TopUpPayment&) = default;
};
constexpr auto schema_of(codec::Tag<TopUpPayment>) {
  using T = TopUpPayment;
  return codec::message<T>("ze_rpc::TopUpPayment",
                           codec::field<0>("id", &T::id),
                           codec::field<1>("amount_cents", &T::amount_cents),
                           codec::field<2>("status", &T::status),
                           codec::field<3>("save_payment_method", &T::save_payment_method),
                           codec::field<4>("created_at", &T::created_at),
                           codec::field<5>("paid_at", &T::paid_at));
}

enum class BillingAccountActivityKind : std::uint32_t { top_up = 0 };
constexpr auto schema_of(codec::Tag<BillingAccountActivityKind>) {
  using T = BillingAccountActivityKind;
  return codec::unit_enum<T>("ze_rpc::BillingAccountActivityKind", codec::kStrict, codec::unit<T::top_up>("TopUp"));
}
// "top_up".
std::string_view to_string(BillingAccountActivityKind kind);

// A change of the balance that is not usage.
struct BillingAccountActivity {
  codec::Uuid id{};
  BillingAccountActivityKind kind = BillingAccountActivityKind::top_up;
  std::int64_t amount_cents = 0;
  TopUpPaymentStatus status = TopUpPaymentStatus::pending;
  std::int64_t created_at = 0;               // ms since the epoch
  std::optional<std::int64_t> effective_at;  // ms since the epoch
  friend bool operator==(const BillingAccountActivity&, const BillingAccountActivity&) = default;
};
constexpr auto schema_of(codec::Tag<BillingAccountActivity>) {
  using T = BillingAccountActivity;
  return codec::message<T>("ze_rpc::BillingAccountActivity",
                           codec::field<0>("id", &T::id),
                           codec::field<1>("kind", &T::kind),
                           codec::field<2>("amount_cents", &T::amount_cents),
                           codec::field<3>("status", &T::status),
                           codec::field<4>("created_at", &T::created_at),
                           codec::field<5>("effective_at", &T::effective_at));
}

// Automatic top-up settings. With `enabled` and without
// `payment_method_auto_recharge_eligible` no recharge ever happens.
struct AutoRechargeStatus {
  bool enabled = false;
  std::int64_t threshold_cents = 0;
  std::int64_t recharge_amount_cents = 0;
  std::optional<codec::Uuid> payment_method_id;
  bool payment_method_auto_recharge_eligible = false;
  std::optional<std::string> last_failure;
  friend bool operator==(const AutoRechargeStatus&, const AutoRechargeStatus&) = default;
};
constexpr auto schema_of(codec::Tag<AutoRechargeStatus>) {
  using T = AutoRechargeStatus;
  return codec::message<T>("ze_rpc::AutoRechargeStatus",
                           codec::field<0>("enabled", &T::enabled),
                           codec::field<1>("threshold_cents", &T::threshold_cents),
                           codec::field<2>("recharge_amount_cents", &T::recharge_amount_cents),
                           codec::field<3>("payment_method_id", &T::payment_method_id),
                           codec::field<4>("payment_method_auto_recharge_eligible",
                                           &T::payment_method_auto_recharge_eligible),
                           codec::field<5>("last_failure", &T::last_failure));
}

// The bounds the server enforces on purchases and recharges, all in cents.
struct BillingLimits {
  std::vector<std::int64_t> top_up_preset_amount_cents;
  std::int64_t min_top_up_amount_cents = 0;
  std::int64_t max_top_up_amount_cents = 0;
  std::int64_t min_auto_recharge_threshold_cents = 0;
  std::int64_t max_auto_recharge_threshold_cents = 0;
  std::int64_t min_auto_recharge_amount_cents = 0;
  std::int64_t max_auto_recharge_amount_cents = 0;
  friend bool operator==(const BillingLimits&, const BillingLimits&) = default;
};
constexpr auto schema_of(codec::Tag<BillingLimits>) {
  using T = BillingLimits;
  return codec::message<T>("ze_rpc::BillingLimits",
                           codec::field<0>("top_up_preset_amount_cents", &T::top_up_preset_amount_cents),
                           codec::field<1>("min_top_up_amount_cents", &T::min_top_up_amount_cents),
                           codec::field<2>("max_top_up_amount_cents", &T::max_top_up_amount_cents),
                           codec::field<3>("min_auto_recharge_threshold_cents", &T::min_auto_recharge_threshold_cents),
                           codec::field<4>("max_auto_recharge_threshold_cents", &T::max_auto_recharge_threshold_cents),
                           codec::field<5>("min_auto_recharge_amount_cents", &T::min_auto_recharge_amount_cents),
                           codec::field<6>("max_auto_recharge_amount_cents", &T::max_auto_recharge_amount_cents));
}

// Usage against the monthly limits; decoded, not reported.
struct MonthlyUsageStanding {
  std::int64_t usage_microcredits = 0;
  std::optional<std::int64_t> soft_limit_microcredits;
  std::optional<std::int64_t> hard_limit_microcredits;
  std::optional<std::int64_t> soft_limit_reached_at;  // ms since the epoch
  std::optional<std::int64_t> hard_limit_reached_at;  // ms since the epoch
  friend bool operator==(const MonthlyUsageStanding&, const MonthlyUsageStanding&) = default;
};
constexpr auto schema_of(codec::Tag<MonthlyUsageStanding>) {
  using T = MonthlyUsageStanding;
  return codec::message<T>("ze_rpc::MonthlyUsageStanding",
                           codec::field<0>("usage_microcredits", &T::usage_microcredits),
                           codec::field<1>("soft_limit_microcredits", &T::soft_limit_microcredits),
                           codec::field<2>("hard_limit_microcredits", &T::hard_limit_microcredits),
                           codec::field<3>("soft_limit_reached_at", &T::soft_limit_reached_at),
                           codec::field<4>("hard_limit_reached_at", &T::hard_limit_reached_at));
}

}  // namespace ze::rpc
