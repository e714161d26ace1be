/*
 * Converts billing amounts between units and gives the billing enums their texts. Cents become
 * microcredits in integer arithmetic that clamps at the 64-bit bounds, while the dollar figure is
 * a floating-point division meant for display. The to_string overloads hold no tables of their
 * own: each passes its value to codec::variant_text.
 */
#include "rpc_types/billing.h"

#include <limits>

#include "codec/variant_text.h"

namespace ze::rpc {

std::int64_t cents_to_microcredits(std::int64_t cents) {
  // One dollar is 1,000,000 microcredits and 100 cents, so one cent is 10,000: 250 cents become
  // 2,500,000.
  constexpr std::int64_t kPerCent = 10'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The bound is tested by division before multiplying, because signed overflow is undefined
  // behaviour. The quotient is 922,337,203,685,477; that many cents still multiply exactly, and
  // one more returns kMax.
  if (cents > kMax / kPerCent) return kMax;
  // Integer division truncates toward zero, so the lowest amount still multiplied is
  // -922,337,203,685,477 and its product stays above kMin.
  if (cents < kMin / kPerCent) return kMin;
  return cents * kPerCent;
}

// 2,500,000 gives 2.5. A double holds whole numbers exactly only up to 2^53, so larger amounts may
// be rounded; keep sums in integer microcredits and convert last.
double microcredits_to_usd(std::int64_t microcredits) { return static_cast<double>(microcredits) / 1'000'000.0; }

std::string_view to_string(BillingResourceType type) { return codec::variant_text(type); }

std::string_view to_string(BillingLifecyclePhase phase) { return codec::variant_text(phase); }

std::string_view to_string(TopUpPaymentStatus status) { return codec::variant_text(status); }

std::string_view to_string(BillingAccountActivityKind kind) { return codec::variant_text(kind); }

}  // namespace ze::rpc
