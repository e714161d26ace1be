/*
 * Turns the rpc::Readiness variant into one flat Python record. Each field has a function that
 * takes the whole variant and answers only for the alternative it belongs to, giving None for the
 * others. The state field tells which alternative is held, so it decides which of the other fields
 * can have a value.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "support/saturating.h"

namespace ze::binding {
namespace {

using rpc::readiness::NotReady;
using rpc::readiness::Ready;

// Whatever is neither Ready nor NotReady reads as not_requested, so a further alternative in the
// variant would need its own test before the last return.
ReadinessState readiness_state(const rpc::Readiness& readiness) {
  if (std::holds_alternative<Ready>(readiness)) return ReadinessState::ready;
  if (std::holds_alternative<NotReady>(readiness)) return ReadinessState::not_ready;
  return ReadinessState::not_requested;
}

std::optional<std::string> readiness_ready_at(const rpc::Readiness& readiness) {
  if (const auto* ready = std::get_if<Ready>(&readiness)) return ready->at_rfc3339;
  return std::nullopt;
}

// get_if gives null for another alternative, so no exception is thrown. A NotReady with waited_ms
// 30000 gives 30000 here, while readiness_ready_at gives None for it.
std::optional<std::int64_t> readiness_waited_ms(const rpc::Readiness& readiness) {
  // The wait is clamped to the signed 64-bit range, so a huge value cannot turn negative.
  if (const auto* not_ready = std::get_if<NotReady>(&readiness)) return clamp_to_i64(not_ready->waited_ms);
  return std::nullopt;
}

std::optional<std::string> readiness_detail(const rpc::Readiness& readiness) {
  if (const auto* not_ready = std::get_if<NotReady>(&readiness)) return not_ready->detail;
  return std::nullopt;
}

constexpr RecordField kMachineReadinessFields[] = {
    computed<&readiness_state>("state", "Which of the three outcomes happened. Branch on this."),
    computed<&readiness_ready_at>("ready_at", "When the server observed the guest ready (RFC 3339)."),
    computed<&readiness_waited_ms>("waited_ms", "How long the wait ran before giving up."),
    computed<&readiness_detail>("detail",
                                "The last thing the platform observed about the guest, verbatim, for\n"
                                "humans. Only with `NOT_READY`, and not always then."),
};

constexpr RecordClass kMachineReadinessRecord{"How a create's readiness wait ended.\n\nEach optional field belongs to one state and is absent otherwise, so\n`state` is read first.", kMachineReadinessFields,
                                    record_ops<rpc::Readiness>(), &kMachineReadinessClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineReadiness>() {
  return record_type<&kMachineReadinessRecord>();
}

const RecordClass& RecordTraits<rpc::Readiness>::record_class() { return kMachineReadinessRecord; }

}  // namespace ze::binding
