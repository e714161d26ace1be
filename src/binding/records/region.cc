#include "binding/records/region.h"

#include <utility>

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kRegionFields[] = {
    field<&Region::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&Region::slug>(
        "slug",
        "The slug used everywhere a region is named, such as \"us-west-1\":\n"
        "the value the `region` option of machine creation takes."),
    field<&Region::display_name>("display_name", "Human-readable name, for a picker."),
    field<&Region::status>(
        "status",
        "Whether the region is accepting work, as the platform reports it:\n"
        "\"active\" accepts placements, \"provisioning\" is coming up and not\n"
        "placing yet, \"draining\" keeps existing machines running while taking\n"
        "no new ones, \"offline\" is not serving."),
};

constexpr RecordClass kRegionRecord{"Region", "A region a machine can be placed in.",
                                    kRegionFields, record_ops<Region>(), &kRegionClass};

}  // namespace

ClassDef kRegionClass = record_class_def<&kRegionRecord>();

const RecordClass& RecordTraits<Region>::record_class() { return kRegionRecord; }

std::vector<Region> regions_from_core(std::vector<rpc::Region> regions) {
  std::vector<Region> out;
  out.reserve(regions.size());
  for (auto& r : regions) {
    out.push_back(Region{id_text(r.id), r.slug.as_str(), std::move(r.display_name), std::move(r.status)});
  }
  return out;
}

}  // namespace ze::binding
