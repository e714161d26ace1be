/*
 * Defines how rpc::Region appears to Python. A constant table ties struct members to attribute
 * names and doc text, kRegionRecord joins that table to the operations for the struct and to the
 * class definition, and both build_class and RecordTraits hand out that same record.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kRegionFields[] = {
    from<&rpc::Region::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&rpc::Region::slug>(
        "slug",
        "The slug used everywhere a region is named, such as \"us-west-1\":\n"
        "the value the `region` option of machine creation takes."),
    from<&rpc::Region::display_name>("display_name", "Human-readable name, for a picker."),
    from<&rpc::Region::status>(
        "status",
        "Whether the region is accepting work, as the platform reports it:\n"
        "\"active\" accepts placements, \"provisioning\" is coming up and not\n"
        "placing yet, \"draining\" keeps existing machines running while taking\n"
        "no new ones, \"offline\" is not serving."),
};

constexpr RecordClass kRegionRecord{"A region a machine can be placed in.",
                                    kRegionFields, record_ops<rpc::Region>(), &kRegionClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Region>() {
  return record_type<&kRegionRecord>();
}

// kRegionRecord has internal linkage, so other files reach it through this function; the reference
// stays valid for the whole program.
const RecordClass& RecordTraits<rpc::Region>::record_class() { return kRegionRecord; }

}  // namespace ze::binding
