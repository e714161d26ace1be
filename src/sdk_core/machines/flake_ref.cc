#include "sdk_core/machines/flake_ref.h"

#include <array>

namespace ze::core::machines {

namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"github:", "gitlab:", "sourcehut:", "git+", "path:", "flake:"};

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

FlakeRefParts parse_flake_ref(std::string_view text) {
  const std::uint8_t scheme = flake_ref_scheme(text);
  if (scheme > 2) return {};
  std::string_view rest = text.substr(kSchemes[scheme].size());
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return {};
  FlakeRefParts parts;
  parts.owner = rest.substr(0, first);
  rest = rest.substr(first + 1);
  if (const std::size_t second = rest.find('/'); second != std::string_view::npos) {
    parts.repo = rest.substr(0, second);
    if (second + 1 < rest.size()) parts.rev = rest.substr(second + 1);
  } else {
    parts.repo = rest;
  }
  if (parts.owner.empty() || parts.repo.empty()) return {};
  parts.scheme = scheme;
  return parts;
}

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

}  // namespace ze::core::machines
