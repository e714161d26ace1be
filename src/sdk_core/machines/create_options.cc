/*
 * Create options are checked here and then turned into the requests that go to the platform. A
 * caller runs validate_create_options first, because the two builders check nothing and copy what
 * they are given. The template builder wraps the machine request of the plain builder as its spec,
 * so a field added to the plain one reaches both kinds of create. No state is kept between calls.
 */
#include "sdk_core/machines/create_options.h"

namespace ze::core::machines {

namespace {

SdkError refused(std::string message) {
  return SdkError(sdk_error::Rpc{rpc::error::InvalidRequest{std::move(message)}});
}

}  // namespace

// The pin test comes first, so the later branches only choose which explanation an unpinned
// reference gets. Each text opens with the whole reference, attribute included.
std::optional<std::string> check_template_ref(const FlakeTarget& target) {
  if (flake_target_has_pinned_rev(target.flake)) return std::nullopt;
  const std::string text = flake_target_text(target);
  if (is_local_flake_path(target.flake)) {
    return text +
           " is a local flake tree, which builds onto an existing machine through `switch` (or `ze apply`); "
           "templates are pinned remote refs like github:owner/repo/<rev>";
  }
  if (target.flake.starts_with('/')) {
    return text + " is a local path; templates are pinned remote refs like github:owner/repo/<rev>";
  }
  // The case numbers are positions in kSchemes in flake_ref.cc, so reordering that table would
  // change which text is returned. "path:" (4) has already returned as a local tree above; the
  // default takes "flake:" (5) and text with no known scheme, such as "nixpkgs".
  switch (flake_ref_scheme(target.flake)) {
    case 0:
    case 1:
    case 2:
      return text +
             " is not pinned to a commit; pass github:owner/repo/<40-hex-rev>[#config]. Resolving a branch or tag "
             "to a rev needs forge credentials, which `ze new` recovers from the machine it runs on; a CI caller "
             "already knows the rev it just pushed -- pin that one";
    case 3:
      return text +
             " is a generic git URL, which the template path cannot resolve or pin; use github:owner/repo/<rev>, "
             "gitlab:owner/repo/<rev>, or sourcehut:~owner/repo/<rev>";
    default:
      return text + " has no repository to pin a rev against; templates are forge refs like github:owner/repo/<rev>";
  }
}

std::optional<SdkError> validate_create_options(const VmCreateOptions& options) {
  // The ceiling itself is allowed: 540000 passes and 540001 is refused.
  if (options.ready_wait_ms > kMaxReadyWaitMs) {
    return refused("ready_wait_ms " + std::to_string(options.ready_wait_ms) + " exceeds the " +
                   std::to_string(kMaxReadyWaitMs) +
                   "ms ceiling; a longer deadline is served by waiting with `Branch::wait_ready` after create returns");
  }
  if (const auto* flake = std::get_if<create_target::Flake>(&options.target)) {
    if (auto refusal = check_template_ref(flake->target)) return refused(std::move(*refusal));
    // A key that is present but empty is refused too, since only its presence is tested.
    if (options.idempotency_key) {
      return refused(
          "building a template cannot honor idempotency_key: the build is single-flight per pinned rev, and the "
          "machine create behind it carries no key. Drop the key; a retried create attaches to the running build "
          "or boots from the finished cache.");
    }
  }
  // The length is counted in bytes, not characters: 255 pass, 256 do not. A snapshot create with
  // an overlong key gets this refusal rather than the one below, which would refuse the key at any
  // length.
  if (options.idempotency_key && options.idempotency_key->size() > kMaxIdempotencyKeyBytes) {
    return refused("idempotency_key is " + std::to_string(options.idempotency_key->size()) + " bytes, above the " +
                   std::to_string(kMaxIdempotencyKeyBytes) +
                   "-byte limit; a UUID (36) or a hex digest (64) is the shape to use");
  }
  if (std::holds_alternative<create_target::Snapshot>(options.target)) {
    if (options.idempotency_key) {
      return refused(
          "restoring a snapshot cannot honor idempotency_key: vm.restore carries no key, so a retry cannot be "
          "recognised as a replay. Drop it, or create from a template.");
    }
    // All offending options are gathered before refusing, so a caller can drop them in one go.
    // With env and ipv4 set, the text ends in "env, ipv4; drop them" plus the closing note. An
    // option added to VmCreateOptions that a restore cannot carry needs a line here, or it would
    // be dropped silently.
    std::vector<std::string> names;
    if (!options.env.empty()) names.emplace_back("env");
    if (!options.l7_proxy_ports.empty()) names.emplace_back("l7_proxy_ports");
    if (options.ipv4) names.emplace_back("ipv4");
    if (!options.secrets.empty()) names.emplace_back("secrets");
    if (!options.groups.empty()) names.emplace_back("groups");
    if (!names.empty()) {
      std::string joined;
      for (const auto& n : names) {
        if (!joined.empty()) joined += ", ";
        joined += n;
      }
      return refused("restoring a snapshot inherits the snapshot's captured template, ports, networking and "
                     "secrets, so it cannot honor " +
                     joined + "; drop " + (names.size() == 1 ? "it" : "them") + " (name, region and node apply here)");
    }
  }
  return std::nullopt;
}

rpc::SecretMount secret_binding(std::string name, std::string target, rpc::SecretInjection kind) {
  rpc::SecretMount mount;
  mount.secret = std::move(name);
  mount.target.target = std::move(target);
  mount.target.inject_as = kind;
  return mount;
}

// Takes the options by value and moves their fields out. The target is not read: `image` alone
// says what to boot, so the caller must have resolved the target into it.
rpc::ops::vm::build_commit::Request build_create_request(VmCreateOptions options, std::string image) {
  namespace bc = rpc::ops::vm::build_commit;
  bc::Request request;
  request.image = std::move(image);
  request.region = options.region ? std::move(*options.region) : std::string(bc::kDefaultRegion);
  request.name = std::move(options.name);
  request.env = std::move(options.env);
  request.l7_proxy_ports = std::move(options.l7_proxy_ports);
  request.ipv4 = options.ipv4;
  request.aux_id.reset();
  request.aux_id2.reset();
  // The node has no field of its own name in the request; it travels in aux_text, absent when no
  // node was chosen.
  request.aux_text = std::move(options.node);
  request.secrets = std::move(options.secrets);
  request.aux_flag = false;
  request.groups = std::move(options.groups);
  request.aux_choice = bc::AuxChoice::first;
  request.idempotency_key = std::move(options.idempotency_key);
  request.ready_wait_ms = options.ready_wait_ms;
  return request;
}

// `rev` must be the commit that flake_target_has_pinned_rev found in the same target; it is not
// compared with the reference here.
rpc::ops::template_::create::Request build_template_create_request(const VmCreateOptions& options,
                                                                   const FlakeTarget& target, std::string rev) {
  rpc::ops::template_::create::Request request;
  // build_create_request consumes its argument and `options` is const, hence the copy.
  VmCreateOptions copy = options;
  copy.target = create_target::BaseImage{};
  request.spec = build_create_request(std::move(copy), std::string(rpc::ops::vm::build_commit::kDefaultImage));
  // The build boots its machine without a wait; readiness is asked after.
  request.spec.ready_wait_ms = 0;
  request.source_ref = flake_target_text(target);
  // Both text forms are equal because only a reference that already carries its commit gets this
  // far.
  request.pinned_ref = request.source_ref;
  request.rev = std::move(rev);
  // A reference ending in a bare "#" has an attribute that is present but empty; it is left out
  // here, as if none had been given.
  if (target.attribute && !target.attribute->empty()) request.attr = target.attribute;
  // Without an attribute the configuration is "default", giving
  // "<flake>#nixosConfigurations.default.config.system.build.toplevel".
  request.installable = nixos_installable(target, "default");
  request.aux_env.reset();
  request.aux_flag = false;
  return request;
}

}  // namespace ze::core::machines
