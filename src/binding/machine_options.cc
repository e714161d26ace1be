/*
 * Translates caller-facing machine options into the core's and the wire's types. The create path
 * stops at the first refusal, so a caller with several bad options hears of one at a time, and the
 * core's validation sees only a fully filled record.
 */
#include "binding/machine_options.h"

#include <string>
#include <utility>

#include "binding/checks.h"

namespace ze::binding {
namespace {

core::ZeError invalid_argument(std::string message) {
  return core::ZeError{core::ZeErrorKind::invalid_argument, std::move(message)};
}

}  // namespace

rpc::VmLogStream log_stream_to_wire(LogStream stream) {
  switch (stream) {
    case LogStream::kernel: return rpc::VmLogStream::kernel;
    case LogStream::diagnostic: return rpc::VmLogStream::diagnostic;
    case LogStream::platform: return rpc::VmLogStream::platform;
    // Workload leaves the switch for the final return, which also catches a value outside the
    // enumerators.
    case LogStream::workload: break;
  }
  return rpc::VmLogStream::workload;
}

Result<core::machines::VmCreateOptions, core::ZeError> create_options_to_core(
    const CreateMachineOptions& options, const std::optional<std::string>& ze_region) {
  namespace m = core::machines;
  m::VmCreateOptions out;
  if (options.template_ && options.snapshot) {
    return fail(invalid_argument("pass template to boot a template or snapshot to restore one, not both"));
  }
  if (options.template_) {
    // A flake reference is split into its parts here; other template strings go through whole.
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
  // An empty name counts as no name, so "" leaves the field as it was.
  if (options.name && !options.name->empty()) out.name = options.name;
  out.idempotency_key = options.idempotency_key;
  if (options.ready_wait_ms) {
    // The check must precede the unsigned cast, which would turn -1 into 18446744073709551615.
    // Zero passes.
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
    // Assignment by key means a repeated name would keep its last value.
    for (const auto& [k, v] : *options.env) out.env[k] = v;
  }
  if (options.secret_env) {
    // Environment secrets go in before file secrets, in one shared list that tells them apart by
    // injection kind.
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
  // Runs last because it judges the assembled record; a returned value means refusal, an empty one
  // acceptance.
  if (auto refused = m::validate_create_options(out)) return fail(core::ze_error_from_sdk(*refused));
  return out;
}

}  // namespace ze::binding
