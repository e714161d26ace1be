#include "binding/records/template_image.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::templates::TemplateImage;

constexpr RecordField kTemplateImageFields[] = {
    field<&TemplateImage::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&TemplateImage::source_ref>("source_ref",
                                      "The source reference as the caller gave it, such as a flake\n"
                                      "reference beginning \"github:\"."),
    field<&TemplateImage::pinned_ref>("pinned_ref", "The revision-pinned form the cache row is keyed by."),
    field<&TemplateImage::attr>("attr", "The flake attribute built, e.g. `default`."),
    field<&TemplateImage::state>("state", "One of `building`, `ready`, `failed`, `unknown`."),
    field<&TemplateImage::name>("name", "Platform name for shared rows (e.g. `base`), when the row has one."),
    field<&TemplateImage::shared>("shared", "Whether the row is shared platform-wide rather than the caller's."),
    field<&TemplateImage::warm>(
        "warm",
        "Whether the caller holds a warm pin on this row: the prewarm sweep\n"
        "stages a pinned row, so a machine created from it boots without the\n"
        "cold materialization. Another caller's pin on a shared row reads\n"
        "False: it is not the caller's to release and does not count against\n"
        "the caller's limit. False when the platform sends no warm flag."),
    field<&TemplateImage::failure_reason>("failure_reason", "Why the build failed, when it did. Absent on a healthy row."),
    field<&TemplateImage::created_at>("created_at", "When the row was created (Unix epoch milliseconds)."),
    field<&TemplateImage::last_used_at>("last_used_at",
                                        "When the template last booted a machine (Unix epoch milliseconds)."),
};

constexpr RecordClass kTemplateImageRecord{"One compiled template in a region's cache.",
                                           kTemplateImageFields, record_ops<TemplateImage>(),
                                           &kTemplateImageClass};

}  // namespace

template <>
PyObject* build_class<ClassId::TemplateImage>() {
  return record_type<&kTemplateImageRecord>();
}

const RecordClass& RecordTraits<TemplateImage>::record_class() { return kTemplateImageRecord; }

}  // namespace ze::binding
