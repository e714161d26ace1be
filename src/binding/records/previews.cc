/*
 * Describes a preview at two depths, a summary with counts and a detail with services, plus the
 * service record itself. Each table feeds both the class builder and the conversions for its
 * struct. The rows fill no write function, so a record built by a caller can be read from Python
 * but not turned back into a platform struct.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using rpc::types::resource::preview::Detail;

// Shared by the summary and detail tables so their wording stays the same. The property tables
// keep these pointers without copying the text, so it needs static storage.
constexpr const char* kImageTag = "The image tag it was brought up from.";
constexpr const char* kStatus = "The preview's own status.";
constexpr const char* kCreatedAt = "When it was created (Unix epoch milliseconds).";

constexpr RecordField kPreviewFields[] = {
    from<&rpc::Preview::id>("id", kStableIdDoc),
    from<&rpc::Preview::image_tag>("image_tag", kImageTag),
    from<&rpc::Preview::status>("status", kStatus),
    from<&rpc::Preview::service_count, std::int64_t>("service_count", "How many services it runs."),
    from<&rpc::Preview::healthy_count, std::int64_t>("healthy_count",
                                                     "How many of them are healthy. Equal to `service_count` when the\n"
                                                     "preview is fully up."),
    from<&rpc::Preview::created_at>("created_at", kCreatedAt),
};
// An instance reserves the larger of the struct's size and one pointer per row: six rows need at
// least 48 bytes with 8-byte pointers.
constexpr RecordClass kPreviewRecord{"A disposable deployment, as the list reports it.", kPreviewFields,
                                     record_ops<rpc::Preview>(), &kPreviewClass};

// Python sees only the row's name: "name" finds the service's name, while subscripting with
// "service_name" raises KeyError.
constexpr RecordField kPreviewServiceFields[] = {
    from<&rpc::Service::service_name>("name", "The service's name."),
    from<&rpc::Service::status>("status", "Its status."),
};
constexpr RecordClass kPreviewServiceRecord{"One service inside a preview.",
                                            kPreviewServiceFields, record_ops<rpc::Service>(),
                                            &kPreviewServiceClass};

// No count rows here: `"service_count" in detail` is False, and len(detail) is 5, the number of
// fields rather than of services.
constexpr RecordField kPreviewDetailFields[] = {
    from<&Detail::id>("id", kStableIdDoc),
    from<&Detail::image_tag>("image_tag", kImageTag),
    from<&Detail::status>("status", kStatus),
    from<&Detail::created_at>("created_at", kCreatedAt),
    from<&Detail::services>("services", "Every service, and where each one got to."),
};
constexpr RecordClass kPreviewDetailRecord{"A preview with a row per service: the diagnosis view, where the list's\n"
                                           "counts are the dashboard view.",
                                           kPreviewDetailFields, record_ops<Detail>(), &kPreviewDetailClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Preview>() {
  return record_type<&kPreviewRecord>();
}
template <>
PyObject* build_class<ClassId::PreviewService>() {
  return record_type<&kPreviewServiceRecord>();
}
template <>
PyObject* build_class<ClassId::PreviewDetail>() {
  return record_type<&kPreviewDetailRecord>();
}

const RecordClass& RecordTraits<rpc::Preview>::record_class() { return kPreviewRecord; }
const RecordClass& RecordTraits<rpc::Service>::record_class() { return kPreviewServiceRecord; }
const RecordClass& RecordTraits<rpc::types::resource::preview::Detail>::record_class() { return kPreviewDetailRecord; }

}  // namespace ze::binding
