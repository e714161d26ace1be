// The small grammar of flake references: a target split at its first '#',
// the kind of a reference by its prefix, forge references and their
// pinned revisions, and the NixOS installable a configuration name builds.
//
// Pure string functions; they allocate only their results and, but for a
// switch's refusal of a target that names no configuration, never fail.
// Machine creation classifies and pins with them; switching reuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk_core/errors/ze_error.h"
#include "support/result.h"

namespace ze::core::machines {

struct FlakeTarget {
  std::string flake;                     // before the first '#', or all of it
  std::optional<std::string> attribute;  // after it; present and empty for a trailing '#'
  friend bool operator==(const FlakeTarget&, const FlakeTarget&) = default;
};

// "{flake}" or "{flake}#{attribute}" (also for an empty attribute).
std::string flake_target_text(const FlakeTarget& target);

FlakeTarget split_flake_attr(std::string_view text);

// 0 "github:", 1 "gitlab:", 2 "sourcehut:", 3 "git+", 4 "path:",
// 5 "flake:", 255 none of them.
inline constexpr std::uint8_t kNoFlakeScheme = 255;
std::uint8_t flake_ref_scheme(std::string_view text);

struct FlakeRefParts {
  std::string_view owner;
  std::string_view repo;
  std::optional<std::string_view> rev;  // absent when empty or missing
  std::uint8_t scheme = kNoFlakeScheme; // 255: not a well-formed forge reference
};
FlakeRefParts parse_flake_ref(std::string_view text);

// The revision of a forge reference pinned to exactly 40 lower-case hex
// digits; nothing otherwise.
std::optional<std::string> flake_target_has_pinned_rev(std::string_view flake);

// ".", or a "./", "../" or "path:" prefix.
bool is_local_flake_path(std::string_view flake);
bool is_store_path(std::string_view flake);

// The installable a target builds: a store path or a full attribute path
// as given, else "{flake}#nixosConfigurations.{name}.config.system.build.toplevel"
// with the attribute, or `default_name` when it is empty or absent.
std::string nixos_installable(const FlakeTarget& target, std::string_view default_name);

// A create's `template` text is a flake reference (not a cached template
// name) when it contains '#', starts with '.' or '/', or starts with one of
// the scheme prefixes.
bool is_flake_template(std::string_view text);

// A switch's configuration is a flake reference (not a bare configuration
// name such as "web") when it has a '#', contains '.' or '/' anywhere, or
// starts with a scheme prefix. Deliberately looser than a create's
// template test: "ze/base:latest" is a reference here.
std::optional<FlakeTarget> parse_switch_target(std::string_view text);

// The installable a switch builds. No configuration: the uploaded tree's
// own flake "." and the machine's name (`machine_name`; the machine is
// named by `machine_id` in the refusal). A bare word: ".#{word}". A flake
// reference: itself. A store path or a full attribute path passes whole.
// Anything that would leave the configuration name empty (or only white
// space) is refused with InvalidArgument before any work is done.
Result<std::string, ZeError> switch_installable(const std::optional<std::string>& configuration,
                                                std::string_view machine_name, std::string_view machine_id);

}  // namespace ze::core::machines
