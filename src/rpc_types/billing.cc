#include "rpc_types/billing.h"

#include <limits>

namespace ze::rpc {

std::int64_t cents_to_microcredits(std::int64_t cents) {
  constexpr std::int64_t kPerCent = 10'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (cents > kMax / kPerCent) return kMax;
  if (cents < kMin / kPerCent) return kMin;
  return cents * kPerCent;
}

double microcredits_to_usd(std::int64_t microcredits) { return static_cast<double>(microcredits) / 1'000'000.0; }

std::string_view to_string(BillingResourceType type) {
  switch (type) {
    case BillingResourceType::cpu: return "cpu";
    case BillingResourceType::memory: return "memory";
    case BillingResourceType::disk: return "disk";
    case BillingResourceType::network_egress: return "network_egress";
    case BillingResourceType::api_call: return "api_call";
    case BillingResourceType::vm_start: return "vm_start";
    case BillingResourceType::vm_stop: return "vm_stop";
    case BillingResourceType::vm_snapshot: return "vm_snapshot";
    case BillingResourceType::vm_wake: return "vm_wake";
    case BillingResourceType::vm_restart: return "vm_restart";
    case BillingResourceType::vm_cpu: return "vm_cpu";
    case BillingResourceType::vm_memory: return "vm_memory";
  }
  return "";  // strict: a decoded value is always one of the above
}

std::string_view to_string(BillingLifecyclePhase phase) {
  switch (phase) {
    case BillingLifecyclePhase::active: return "active";
    case BillingLifecyclePhase::compute_grace: return "compute_grace";
    case BillingLifecyclePhase::data_retention: return "data_retention";
    case BillingLifecyclePhase::deleted: return "deleted";
  }
  return "";
}

std::string_view to_string(TopUpPaymentStatus status) {
  switch (status) {
    case TopUpPaymentStatus::pending: return "pending";
    case TopUpPaymentStatus::paid: return "paid";
    case TopUpPaymentStatus::failed: return "failed";
    case TopUpPaymentStatus::canceled: return "canceled";
  }
  return "";
}

std::string_view to_string(BillingAccountActivityKind kind) {
  return kind == BillingAccountActivityKind::top_up ? "top_up" : "";
}

}  // namespace ze::rpc
