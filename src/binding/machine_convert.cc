/*
 * Converts the core's machine results into the binding's records, and a caller's create options
 * into the core's form. On the way out, machine_progress_from_core unpacks one progress frame and
 * uses machine_readiness_from_core for the readiness inside it. On the way in,
 * create_options_to_core returns at the first refusal, so of several bad options the caller hears
 * only of the one checked earliest. No state is kept between calls.
 */
#include "binding/machine_convert.h"

#include "binding/checks.h"
#include "binding/records/ids.h"
#include "support/saturating.h"

namespace ze::binding {
namespace {

// Keeps absent apart from zero: nullopt stays nullopt, while a present count goes through the
// clamp because an unsigned 64-bit value may not fit the signed record field.
std::optional<std::int64_t> clamp_opt(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return clamp_to_i64(*v);
}

core::ZeError invalid_argument(std::string message) {
  return core::ZeError{core::ZeErrorKind::invalid_argument, std::move(message)};
}

}  // namespace

// Sets only the fields that belong to the outcome: ready_at for ready, waited_ms and detail for
// not_ready. The others keep the record's defaults, and whatever is neither of those two
// alternatives counts as not_requested.
MachineReadiness machine_readiness_from_core(const rpc::Readiness& readiness) {
  MachineReadiness out;
  if (const auto* ready = std::get_if<rpc::readiness::Ready>(&readiness)) {
    out.state = ReadinessState::ready;
    out.ready_at = ready->at_rfc3339;
  } else if (const auto* not_ready = std::get_if<rpc::readiness::NotReady>(&readiness)) {
    out.state = ReadinessState::not_ready;
    out.waited_ms = clamp_to_i64(not_ready->waited_ms);
    out.detail = not_ready->detail;
  } else {
    out.state = ReadinessState::not_requested;
  }
  return out;
}

MachineProgress machine_progress_from_core(core::machines::ProgressFrame frame) {
  // A reference into the by-value frame, so the texts can be moved out instead of copied. A field
  // that has been moved from must not be read again further down.
  auto& u = frame.update;
  MachineProgress p;
  p.kind = std::move(u.kind);
  p.message = std::move(u.message);
  p.finished = frame.finished;
  p.machine = std::move(frame.machine);
  p.error = std::move(frame.error);
  p.deduplicated = frame.deduplicated;
  if (frame.readiness) p.readiness = machine_readiness_from_core(*frame.readiness);
  p.step_id = clamp_opt(u.step_id);
  p.machine_id = std::move(u.machine_id);
  p.node = std::move(u.node);
  p.region = std::move(u.region);
  p.done = clamp_opt(u.done);
  p.total = clamp_opt(u.total);
  p.elapsed_ms = clamp_opt(u.elapsed_ms);
  p.file_count = clamp_opt(u.file_count);
  p.block_count = clamp_opt(u.block_count);
  p.total_bytes = clamp_opt(u.total_bytes);
  p.from_cache = u.from_cache;
  p.item_count = clamp_opt(u.item_count);
  p.cached = u.cached;
  p.cache_reason = std::move(u.cache_reason);
  p.new_chunks = clamp_opt(u.new_chunks);
  p.committed_at = u.committed_at;
  p.phase = std::move(u.phase);
  p.stdout_ = std::move(u.stdout_text);
  p.stderr_ = std::move(u.stderr_text);
  return p;
}

rpc::VmLogStream log_stream_to_wire(LogStream stream) {
  switch (stream) {
    case LogStream::kernel: return rpc::VmLogStream::kernel;
    case LogStream::diagnostic: return rpc::VmLogStream::diagnostic;
    case LogStream::platform: return rpc::VmLogStream::platform;
    // Leaves the switch for the final return, which also gives a value outside the enum a defined
    // result.
    case LogStream::workload: break;
  }
  return rpc::VmLogStream::workload;
}

Result<core::machines::VmCreateOptions, core::ZeError> create_options_to_core(
    const CreateMachineOptions& options, const std::optional<std::string>& ze_region) {
  namespace m = core::machines;
  m::VmCreateOptions out;
  // Tests presence, not content: an empty template text still counts as given.
  if (options.template_ && options.snapshot) {
    return fail(invalid_argument("pass template to boot a template or snapshot to restore one, not both"));
  }
  if (options.template_) {
    if (m::is_flake_template(*options.template_)) {
      out.target = m::create_target::Flake{m::split_flake_attr(*options.template_)};
    } else {
      out.target = m::create_target::Template{*options.template_};
    }
  } else if (options.snapshot) {
    auto id = parse_id_arg("snapshot id", *options.snapshot);
    if (!id) return fail(std::move(id).error());
    out.target = m::create_target::Snapshot{*id};
  } else {
    out.target = m::create_target::BaseImage{};
  }
  out.ipv4 = options.ipv4.value_or(false);
  // An empty name is treated as not given, whereas the idempotency key is passed on as it stands,
  // even when empty.
  if (options.name && !options.name->empty()) out.name = options.name;
  out.idempotency_key = options.idempotency_key;
  if (options.ready_wait_ms) {
    // The sign has to be tested before the cast, which would turn -1 into 18446744073709551615
    // milliseconds. Zero passes as a real value; an omitted wait leaves the core's field
    // untouched.
    if (*options.ready_wait_ms < 0) {
      return fail(invalid_argument("readyWaitMs " + std::to_string(*options.ready_wait_ms) +
                                   " is negative; pass 0 to skip the wait, or omit it for the five-minute default"));
    }
    out.ready_wait_ms = static_cast<std::uint64_t>(*options.ready_wait_ms);
  }
  auto region = region_or_default(options.region, ze_region);
  if (!region) return fail(std::move(region).error());
  out.region = std::move(*region);
  if (options.env) {
    for (const auto& [k, v] : *options.env) out.env[k] = v;
  }
  // Both secret maps feed one list, environment bindings first and then files; only the injection
  // kind tells them apart.
  if (options.secret_env) {
    for (const auto& [name, var] : *options.secret_env) {
      out.secrets.push_back(m::secret_binding(name, var, rpc::SecretInjection::env));
    }
  }
  if (options.secret_files) {
    for (const auto& [name, path] : *options.secret_files) {
      out.secrets.push_back(m::secret_binding(name, path, rpc::SecretInjection::file));
    }
  }
  if (options.groups) out.groups = *options.groups;
  // Runs last because it judges the assembled options as a whole. A result that is present is the
  // refusal, folded here into the binding's error type.
  if (auto refused = m::validate_create_options(out)) return fail(core::ze_error_from_sdk(*refused));
  return out;
}

}  // namespace ze::binding
