// The platform's error, as the client receives it in the Err side of every
// reply, its display text, and the few error values the client makes itself.
//
// Plain values: safe to copy and move between threads. The client never
// sends an `Error`; its encoder exists for tests and the simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "codec/schema.h"
#include "rpc_types/machine.h"

namespace ze::rpc {

namespace ops::vm::system_ready {
struct Success;
}

namespace error {

// The kind of thing that was not found. Strict.
enum class Resource : std::uint32_t {
  vm = 0,
  volume = 1,
  snapshot = 2,
  branch = 3,
  commit = 4,
  preview = 5,
  api_token = 6,
  trace = 7,
  region = 8,
  image = 9,
  group = 10,
  group_member = 11,
  migration = 12,
  secret = 13,
  share = 14,
  template_ = 15,
};
constexpr auto schema_of(codec::Tag<Resource>) {
  using enum Resource;
  return codec::unit_enum<Resource>(
      "ze_rpc::error::Resource", codec::kStrict, codec::unit<vm>("Vm"), codec::unit<volume>("Volume"),
      codec::unit<snapshot>("Snapshot"), codec::unit<branch>("Branch"), codec::unit<commit>("Commit"),
      codec::unit<preview>("Preview"), codec::unit<api_token>("ApiToken"), codec::unit<trace>("Trace"),
      codec::unit<region>("Region"), codec::unit<image>("Image"), codec::unit<group>("Group"),
      codec::unit<group_member>("GroupMember"), codec::unit<migration>("Migration"), codec::unit<secret>("Secret"),
      codec::unit<share>("Share"), codec::unit<template_>("Template"));
}

// The stage at which a machine's boot failed. Open.
enum class BootStage : std::uint32_t {
  preparing_rootfs = 0,
  starting_storage = 1,
  restoring_snapshot = 2,
  spawning_vmm = 3,
  configuring_network = 4,
  waiting_for_guest = 5,
  resizing_memory = 6,
  other = 7,
};
constexpr auto schema_of(codec::Tag<BootStage>) {
  using enum BootStage;
  return codec::unit_enum<BootStage>(
      "ze_rpc::error::BootStage", codec::kOpen, codec::unit<preparing_rootfs>("PreparingRootfs"),
      codec::unit<starting_storage>("StartingStorage"), codec::unit<restoring_snapshot>("RestoringSnapshot"),
      codec::unit<spawning_vmm>("SpawningVmm"), codec::unit<configuring_network>("ConfiguringNetwork"),
      codec::unit<waiting_for_guest>("WaitingForGuest"), codec::unit<resizing_memory>("ResizingMemory"),
      codec::unit<other>("Other"));
}

// How a call to an upstream service failed. Open.
enum class UpstreamKind : std::uint32_t {
  unreachable = 0,
  connection_refused = 1,
  timeout = 2,
  disconnected = 3,
  protocol = 4,
  rejected = 5,
  other = 6,
  replication_deadline = 7,
};
constexpr auto schema_of(codec::Tag<UpstreamKind>) {
  using enum UpstreamKind;
  return codec::unit_enum<UpstreamKind>(
      "ze_rpc::error::UpstreamKind", codec::kOpen, codec::unit<unreachable>("Unreachable"),
      codec::unit<connection_refused>("ConnectionRefused"), codec::unit<timeout>("Timeout"),
      codec::unit<disconnected>("Disconnected"), codec::unit<protocol>("Protocol"), codec::unit<rejected>("Rejected"),
      codec::unit<other>("Other"), codec::unit<replication_deadline>("ReplicationDeadline"));
}

// The variants, in wire order; wire indices 4 and 5 are retired and refused.
struct Unauthorized {
  std::string message;
  friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};
struct NotFound {
  Resource resource = Resource::vm;
  std::string identifier;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct PaymentRequired {
  friend bool operator==(const PaymentRequired&, const PaymentRequired&) = default;
};
struct InvalidRequest {
  std::string message;
  friend bool operator==(const InvalidRequest&, const InvalidRequest&) = default;
};
struct RateLimited {
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const RateLimited&, const RateLimited&) = default;
};
struct Conflict {
  std::string message;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct Forbidden {
  std::string message;
  friend bool operator==(const Forbidden&, const Forbidden&) = default;
};
struct CapacityExhausted {
  std::string message;
  friend bool operator==(const CapacityExhausted&, const CapacityExhausted&) = default;
};
// `detail` and `trace_url` are carried, never printed.
struct InternalError {
  std::string detail;
  std::optional<std::string> trace_id;
  std::optional<std::string> trace_url;
  friend bool operator==(const InternalError&, const InternalError&) = default;
};
struct NotReady {
  std::string detail;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
struct Cancelled {
  std::string message;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct VmBootFailed {
  BootStage stage = BootStage::other;
  FailureKind kind = FailureKind::other;
  std::string message;
  bool retryable = false;
  std::optional<std::string> trace_id;
  friend bool operator==(const VmBootFailed&, const VmBootFailed&) = default;
};
struct Upstream {
  UpstreamKind kind = UpstreamKind::other;
  std::string message;
  bool retryable = false;
  std::optional<std::string> trace_id;
  friend bool operator==(const Upstream&, const Upstream&) = default;
};
// Slot 1 is not read: whatever it holds is ignored.
struct SwitchFailed {
  std::string message;
  std::optional<std::string> trace_id;
  friend bool operator==(const SwitchFailed&, const SwitchFailed&) = default;
};
struct UsageLimitReached {
  std::string message;
  friend bool operator==(const UsageLimitReached&, const UsageLimitReached&) = default;
};

struct Error : std::variant<Unauthorized, NotFound, PaymentRequired, InvalidRequest, RateLimited, Conflict,
                            Forbidden, CapacityExhausted, InternalError, NotReady, Cancelled, VmBootFailed,
                            Upstream, SwitchFailed, UsageLimitReached> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Error>) {
  using codec::field;
  using codec::variant;
  return codec::enumeration<Error>(
      "ze_rpc::error::Error", codec::kStrict,
      variant<0, Unauthorized>("Unauthorized", field<0>("message", &Unauthorized::message)),
      variant<1, NotFound>("NotFound", field<0>("resource", &NotFound::resource),
                           field<1>("identifier", &NotFound::identifier)),
      variant<2, PaymentRequired>("PaymentRequired"),
      variant<3, InvalidRequest>("InvalidRequest", field<0>("message", &InvalidRequest::message)),
      variant<6, RateLimited>("RateLimited", field<0>("retry_after_ms", &RateLimited::retry_after_ms)),
      variant<7, Conflict>("Conflict", field<0>("message", &Conflict::message)),
      variant<8, Forbidden>("Forbidden", field<0>("message", &Forbidden::message)),
      variant<9, CapacityExhausted>("CapacityExhausted", field<0>("message", &CapacityExhausted::message)),
      variant<10, InternalError>("InternalError", field<0>("detail", &InternalError::detail),
                                 field<1>("trace_id", &InternalError::trace_id),
                                 field<2>("trace_url", &InternalError::trace_url)),
      variant<11, NotReady>("NotReady", field<0>("detail", &NotReady::detail)),
      variant<12, Cancelled>("Cancelled", field<0>("message", &Cancelled::message)),
      variant<13, VmBootFailed>("VmBootFailed", field<0>("stage", &VmBootFailed::stage),
                                field<1>("kind", &VmBootFailed::kind), field<2>("message", &VmBootFailed::message),
                                field<3>("retryable", &VmBootFailed::retryable),
                                field<4>("trace_id", &VmBootFailed::trace_id)),
      variant<14, Upstream>("Upstream", field<0>("kind", &Upstream::kind), field<1>("message", &Upstream::message),
                            field<2>("retryable", &Upstream::retryable), field<3>("trace_id", &Upstream::trace_id)),
      variant<15, SwitchFailed>("SwitchFailed", field<0>("message", &SwitchFailed::message),
                                field<2>("trace_id", &SwitchFailed::trace_id)),
      variant<16, UsageLimitReached>("UsageLimitReached", field<0>("message", &UsageLimitReached::message)));
}

// ---- Display --------------------------------------------------------------

std::string_view display_text(Resource resource);
std::string_view display_text(BootStage stage);          // "unknown stage" for an unknown index
std::string_view display_text(UpstreamKind kind);        // "unknown error" for an unknown index
std::string_view display_text(FailureKind kind);         // "unknown error" for an unknown index

// "1 second", "{} seconds" (rounded up) from 1000 ms on, "{} ms" below.
std::string retry_after_text(std::uint64_t ms);

// The error's display text ("conflict: name taken", "VM boot failed at
// spawning VMM (out of memory): ... (trace: ...)"). The RPC error of the
// client core prints exactly this.
std::string to_string(const Error& error);
// Appends the display text to `sink`.
void rpc_error_display(const Error& error, std::string& sink);

// ---- Errors the client makes ------------------------------------------------

// Hooks through which the tracing facility, once installed, supplies the
// current trace id and receives the ERROR event of every client-made internal
// error. Both default to none: the id is then random and no event is emitted.
// Set them once at start-up, before any call runs; they are read without a
// lock.
struct InternalErrorEvent {
  std::string_view error;     // the error text the event reports
  std::string_view trace_id;  // 32 lowercase hex digits
  std::source_location caller;
};
struct InternalErrorHooks {
  // The current span's trace id as 32 lowercase hex digits, or nothing when
  // there is no valid span context.
  std::optional<std::string> (*current_trace_id)() = nullptr;
  // Emits one ERROR event (target "ze_rpc::error", message "internal server
  // error") when that level is enabled.
  void (*error_event)(const InternalErrorEvent&) = nullptr;
};
void set_internal_error_hooks(InternalErrorHooks hooks);

// An `InternalError` for a failure inside the client: the current trace id,
// or a fresh random one, and no trace URL. `error` is what the diagnostic
// event reports, `detail` what the value carries.
Error internal_error(std::string_view error, std::string detail,
                     std::source_location caller = std::source_location::current());
Error internal_error_from_message(std::string message,
                                  std::source_location caller = std::source_location::current());

// 32 lowercase hex digits of a random version-4 UUID, without hyphens.
std::string random_trace_id();

}  // namespace error

// The outcome of a readiness check ("vm.system_ready").
struct SystemReady {
  std::string at_rfc3339;
  friend bool operator==(const SystemReady&, const SystemReady&) = default;
};
struct SystemNotReady {
  std::optional<std::string> message;
  std::uint64_t waited_ms = 0;
  friend bool operator==(const SystemNotReady&, const SystemNotReady&) = default;
};
using SystemReadiness = std::variant<SystemReady, SystemNotReady>;

// Turns the reply of "vm.system_ready" into the readiness outcome: a
// not-running machine without a detail reads "machine is not running".
SystemReadiness machine_not_running_error(const ops::vm::system_ready::Success& reply);

}  // namespace ze::rpc
