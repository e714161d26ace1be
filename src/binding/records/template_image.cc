/*
 * Gives Python one row of a region's template cache. Each entry of the table reads one member of
 * core::templates::TemplateImage under the member's own name, with no converter in between. The
 * table, its docstring and the record operations meet in kTemplateImageRecord, which build_class
 * turns into a Python type and record_class returns by reference.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::templates::TemplateImage;

// The keyword names and docstrings here are what Python callers see, so renaming an entry changes
// the public interface even when the C++ member stays as it is.
constexpr RecordField kTemplateImageFields[] = {
    from<&TemplateImage::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&TemplateImage::source_ref>("source_ref",
                                     "The source reference as the caller gave it, such as a flake\n"
                                     "reference beginning \"github:\"."),
    from<&TemplateImage::pinned_ref>("pinned_ref", "The revision-pinned form the cache row is keyed by."),
    from<&TemplateImage::attr>("attr", "The flake attribute built, e.g. `default`."),
    from<&TemplateImage::state>("state", "One of `building`, `ready`, `failed`, `unknown`."),
    from<&TemplateImage::name>("name", "Platform name for shared rows (e.g. `base`), when the row has one."),
    from<&TemplateImage::shared>("shared", "Whether the row is shared platform-wide rather than the caller's."),
    from<&TemplateImage::warm>(
        "warm",
        "Whether the caller holds a warm pin on this row: the prewarm sweep\n"
        "stages a pinned row, so a machine created from it boots without the\n"
        "cold materialization. Another caller's pin on a shared row reads\n"
        "False: it is not the caller's to release and does not count against\n"
        "the caller's limit. False when the platform sends no warm flag."),
    from<&TemplateImage::failure_reason>("failure_reason", "Why the build failed, when it did. Absent on a healthy row."),
    from<&TemplateImage::created_at>("created_at", "When the row was created (Unix epoch milliseconds)."),
    from<&TemplateImage::last_used_at>("last_used_at",
                                       "When the template last booted a machine (Unix epoch milliseconds)."),
};

// The table is passed without a separate count, so a new entry needs no second number kept in
// step.
constexpr RecordClass kTemplateImageRecord{"One compiled template in a region's cache.",
                                           kTemplateImageFields, record_ops<TemplateImage>(),
                                           &kTemplateImageClass};

}  // namespace

// This specialization has to sit in ze::binding itself, outside the unnamed namespace, because the
// primary template belongs there.
template <>
PyObject* build_class<ClassId::TemplateImage>() {
  return record_type<&kTemplateImageRecord>();
}

const RecordClass& RecordTraits<core::templates::TemplateImage>::record_class() { return kTemplateImageRecord; }

}  // namespace ze::binding
