// Templates: a region's cache of compiled template images, listed, evicted
// and pinned warm for the caller.
//
// The targets are opaque: a row id, a reference the platform matches
// against its rows, or (for pins) a template name. Matching, ambiguity and
// every refusal are the platform's; nothing is checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_types/template_image.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"

namespace ze::core::templates {

// One cache row as callers see it: the image root, provenance and hidden
// flag stay behind.
struct TemplateImage {
  std::string id;  // hyphenated lower-case UUID
  std::string source_ref;
  std::string pinned_ref;
  std::string attr;
  std::string state;  // "building", "ready", "failed" or "unknown"
  std::optional<std::string> name;
  bool shared = false;
  bool warm = false;
  std::optional<std::string> failure_reason;
  std::int64_t created_at = 0;    // ms since the epoch
  std::int64_t last_used_at = 0;  // ms since the epoch
  friend bool operator==(const TemplateImage&, const TemplateImage&) = default;
};

TemplateImage template_image_from_wire(rpc::TemplateImage row);

// The rows of `region`'s cache ("template.list"), in the platform's order,
// hidden rows included. `region` is a checked slug.
void list(const ClientHandle& client, std::string region, Completion<std::vector<TemplateImage>> done);

// Evicts one row ("template.remove"); `force` evicts a row still building.
void remove(const ClientHandle& client, std::string region, std::string target, bool force,
            Completion<std::monostate> done);

// Pins one row warm for the caller, or releases the caller's pin
// ("template.set_warm"); releasing a pin not held is no error.
void set_warm(const ClientHandle& client, std::string region, std::string target, bool warm,
              Completion<std::monostate> done);

}  // namespace ze::core::templates
