// Compiled templates in a region's cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/region.h"

namespace ze::rpc {

// Open: an index we do not know is kept and shown as "unknown".
enum class TemplateImageState : std::uint32_t { building = 0, ready = 1, failed = 2 };
constexpr auto schema_of(codec::Tag<TemplateImageState>) {
  using S = TemplateImageState;
  return codec::unit_enum<S>("ze_rpc::TemplateImageState", codec::kOpen, codec::unit<S::building>("Building"),
                             codec::unit<S::ready>("Ready"), codec::unit<S::failed>("Failed"));
}
// "building", "ready", "failed" or "unknown".
std::string_view to_string(TemplateImageState state);

// How a cache row came to exist; decoded, never interpreted (only the wire
// indices are fixed, the names are ours).
enum class TemplateProvenance : std::uint32_t { built = 0, imported = 1 };
constexpr auto schema_of(codec::Tag<TemplateProvenance>) {
  return codec::unit_enum<TemplateProvenance>("ze_rpc::TemplateProvenance", codec::kOpen,
                                              codec::unit<TemplateProvenance::built>("Built"),
                                              codec::unit<TemplateProvenance::imported>("Imported"));
}

// One compiled template of a region's cache.
struct TemplateImage {
  codec::Uuid id{};         // opaque to callers
  std::string source_ref;   // as the caller gave it, such as "github:owner/repo"
  std::string pinned_ref;   // the revision-pinned form the row is keyed by
  std::string attr;         // the flake attribute built, such as "default"
  TemplateImageState state = TemplateImageState::building;
  std::optional<std::string> image_root;  // not shown to callers
  std::optional<std::string> failure_reason;
  bool shared = false;  // platform-wide rather than the caller's own
  std::int64_t created_at = 0;    // ms since the epoch
  std::int64_t last_used_at = 0;  // ms since the epoch
  std::optional<std::string> name;  // the platform name of a shared row ("base")
  TemplateProvenance provenance = TemplateProvenance::built;
  bool hidden = false;  // neither shown nor used to filter
  bool warm = false;    // the caller's own warm pin; someone else's reads false
  friend bool operator==(const TemplateImage&, const TemplateImage&) = default;
};
constexpr auto schema_of(codec::Tag<TemplateImage>) {
  using T = TemplateImage;
  return codec::message<T>("ze_rpc::TemplateImage", codec::field<0>("id", &T::id),
                           codec::field<1>("source_ref", &T::source_ref), codec::field<2>("pinned_ref", &T::pinned_ref),
                           codec::field<3>("attr", &T::attr), codec::field<4>("state", &T::state),
                           codec::field<5>("image_root", &T::image_root),
                           codec::field<6>("failure_reason", &T::failure_reason), codec::field<7>("shared", &T::shared),
                           codec::field<8>("created_at", &T::created_at),
                           codec::field<9>("last_used_at", &T::last_used_at), codec::field<10>("name", &T::name),
                           codec::defaulted<11>("provenance", &T::provenance, TemplateProvenance::built),
                           codec::defaulted<12>("hidden", &T::hidden, false),
                           codec::defaulted<13>("warm", &T::warm, false));
}

}  // namespace ze::rpc
