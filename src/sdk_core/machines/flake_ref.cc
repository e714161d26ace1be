/*
 * Flake references are taken apart as text here and put together again as installables; nothing is
 * fetched or looked up on disk. A reference is first split at "#" into flake and attribute, and
 * the scheme and commit tests then work on the flake half alone. Creates use the pin test to admit
 * a template, while switch_installable turns a configuration argument, or the machine's name when
 * there is none, into something to build.
 */
#include "sdk_core/machines/flake_ref.h"

#include <array>

#include "support/debug_text.h"
#include "support/whitespace.h"

namespace ze::core::machines {

namespace {

// The order matters: flake_ref_scheme returns the index, the first three are the forges that
// parse_flake_ref accepts, and check_template_ref switches on the same numbers.
constexpr std::array<std::string_view, 6> kSchemes = {"github:", "gitlab:", "sourcehut:", "git+", "path:", "flake:"};

// Empty text passes, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string flake_target_text(const FlakeTarget& target) {
  if (!target.attribute) return target.flake;
  return target.flake + "#" + *target.attribute;
}

// Splits at the first "#" only: "a#b#c" gives "a" and "b#c". "a#" gives an empty attribute rather
// than none, which lets flake_target_text restore the original text exactly.
FlakeTarget split_flake_attr(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return FlakeTarget{std::string(text), std::nullopt};
  return FlakeTarget{std::string(text.substr(0, hash)), std::string(text.substr(hash + 1))};
}

std::uint8_t flake_ref_scheme(std::string_view text) {
  for (std::size_t i = 0; i < kSchemes.size(); ++i) {
    if (text.starts_with(kSchemes[i])) return static_cast<std::uint8_t>(i);
  }
  return kNoFlakeScheme;
}

// Reads owner, repo and an optional rev from a forge reference; a default-constructed result means
// it is not one. "github:o/r/abc?dir=x" gives "o", "r" and "abc".
FlakeRefParts parse_flake_ref(std::string_view text) {
  const std::uint8_t scheme = flake_ref_scheme(text);
  if (scheme > 2) return {};
  std::string_view rest = text.substr(kSchemes[scheme].size());
  // The query goes before the slashes are searched, so a slash inside it cannot be taken for a
  // separator: "github:o/r?ref=a/b" has repo "r" and no rev.
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return {};
  FlakeRefParts parts;
  parts.owner = rest.substr(0, first);
  rest = rest.substr(first + 1);
  if (const std::size_t second = rest.find('/'); second != std::string_view::npos) {
    parts.repo = rest.substr(0, second);
    // Everything after the second slash is the rev, further slashes included, so a branch like
    // "feature/x" stays whole. A trailing slash leaves the rev absent.
    if (second + 1 < rest.size()) parts.rev = rest.substr(second + 1);
  } else {
    parts.repo = rest;
  }
  if (parts.owner.empty() || parts.repo.empty()) return {};
  parts.scheme = scheme;
  return parts;
}

// Only a full commit of 40 lowercase hex digits counts; a branch, a short hash or uppercase digits
// give nothing. The attribute must be split off beforehand, or it would be read as part of the
// rev.
std::optional<std::string> flake_target_has_pinned_rev(std::string_view flake) {
  const FlakeRefParts parts = parse_flake_ref(flake);
  if (parts.scheme > 2 || !parts.rev) return std::nullopt;
  if (parts.rev->size() != 40 || !is_lower_hex(*parts.rev)) return std::nullopt;
  return std::string(*parts.rev);
}

bool is_local_flake_path(std::string_view flake) {
  return flake == "." || flake.starts_with("./") || flake.starts_with("../") || flake.starts_with("path:");
}

bool is_store_path(std::string_view flake) { return flake.starts_with("/nix/store/"); }

// A store path, or an attribute that already spells out a configuration path, passes unchanged.
// Otherwise the attribute is taken as a configuration name: ".#web" becomes
// ".#nixosConfigurations.web.config.system.build.toplevel".
std::string nixos_installable(const FlakeTarget& target, std::string_view default_name) {
  if (is_store_path(target.flake)) return flake_target_text(target);
  const std::string attr = target.attribute.value_or("");
  if (attr.find("config.system.build") != std::string::npos || attr.starts_with("nixosConfigurations.")) {
    return flake_target_text(target);
  }
  const std::string_view name = attr.empty() ? default_name : std::string_view(attr);
  std::string out = target.flake;
  out += "#nixosConfigurations.";
  out += name;
  out += ".config.system.build.toplevel";
  return out;
}

bool is_flake_template(std::string_view text) {
  if (text.find('#') != std::string_view::npos) return true;
  if (text.starts_with('.') || text.starts_with('/')) return true;
  return flake_ref_scheme(text) != kNoFlakeScheme;
}

std::optional<FlakeTarget> parse_switch_target(std::string_view text) {
  FlakeTarget target = split_flake_attr(text);
  // find_first_of looks for either character, not the pair, so "infra/web" and "web.prod" count as
  // references. A plain word such as "web" yields nothing, and the caller reads it as a
  // configuration name.
  if (target.attribute || target.flake.find_first_of("./") != std::string::npos ||
      flake_ref_scheme(target.flake) != kNoFlakeScheme) {
    return target;
  }
  return std::nullopt;
}

namespace {

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The configuration name nixos_installable would put in the attribute
// path; nullopt when the target passes whole.
std::optional<std::string_view> configuration_name(const FlakeTarget& target, std::string_view default_name) {
  // These tests must stay the same as those in nixos_installable, or the blank check would judge a
  // different name from the one built. The view returned points into `target` or `default_name`,
  // so both must outlive it.
  if (is_store_path(target.flake)) return std::nullopt;
  const std::string_view attr = target.attribute ? std::string_view(*target.attribute) : std::string_view();
  if (attr.find("config.system.build") != std::string_view::npos || attr.starts_with("nixosConfigurations.")) {
    return std::nullopt;
  }
  return attr.empty() ? default_name : attr;
}

}  // namespace

Result<std::string, ZeError> switch_installable(const std::optional<std::string>& configuration,
                                                std::string_view machine_name, std::string_view machine_id) {
  if (!configuration) {
    if (blank(machine_name)) {
      return fail(ZeError{ZeErrorKind::invalid_argument,
                          "machine " + std::string(machine_id) +
                              " has no name to choose its configuration by; pass configuration"});
    }
    return nixos_installable(split_flake_attr("."), machine_name);
  }
  // A bare name is looked up in the flake of the current directory: "web" becomes ".#web". An
  // empty configuration becomes ".#" and is refused below.
  FlakeTarget target = parse_switch_target(*configuration).value_or(split_flake_attr(".#" + *configuration));
  // The default is empty so that a missing name shows up as blank: "github:o/r" is refused instead
  // of falling back to the machine's name.
  if (auto name = configuration_name(target, ""); name && blank(*name)) {
    return fail(ZeError{ZeErrorKind::invalid_argument,
                        "configuration " + debug::quoted(*configuration) +
                            " names no NixOS configuration; pass a name such as \"web\" or a flake reference "
                            "ending in \"#web\""});
  }
  return nixos_installable(target, "");
}

}  // namespace ze::core::machines
