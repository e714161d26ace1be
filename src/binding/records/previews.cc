#include "binding/records/previews.h"

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"
#include "support/uuid.h"

namespace ze::binding {
namespace {

constexpr const char* kImageTag = "The image tag it was brought up from.";
constexpr const char* kStatus = "The preview's own status.";
constexpr const char* kCreatedAt = "When it was created (Unix epoch milliseconds).";

constexpr RecordField kPreviewFields[] = {
    field<&Preview::id>("id", kStableIdDoc),
    field<&Preview::image_tag>("image_tag", kImageTag),
    field<&Preview::status>("status", kStatus),
    field<&Preview::service_count>("service_count", "How many services it runs."),
    field<&Preview::healthy_count>("healthy_count",
                                   "How many of them are healthy. Equal to `service_count` when the\n"
                                   "preview is fully up."),
    field<&Preview::created_at>("created_at", kCreatedAt),
};
constexpr RecordClass kPreviewRecord{"Preview", "A disposable deployment, as the list reports it.", kPreviewFields,
                                     record_ops<Preview>(), &kPreviewClass};

constexpr RecordField kPreviewServiceFields[] = {
    field<&PreviewService::name>("name", "The service's name."),
    field<&PreviewService::status>("status", "Its status."),
};
constexpr RecordClass kPreviewServiceRecord{"PreviewService", "One service inside a preview.",
                                            kPreviewServiceFields, record_ops<PreviewService>(),
                                            &kPreviewServiceClass};

constexpr RecordField kPreviewDetailFields[] = {
    field<&PreviewDetail::id>("id", kStableIdDoc),
    field<&PreviewDetail::image_tag>("image_tag", kImageTag),
    field<&PreviewDetail::status>("status", kStatus),
    field<&PreviewDetail::created_at>("created_at", kCreatedAt),
    field<&PreviewDetail::services>("services", "Every service, and where each one got to."),
};
constexpr RecordClass kPreviewDetailRecord{"PreviewDetail",
                                           "A preview with a row per service: the diagnosis view, where the list's\n"
                                           "counts are the dashboard view.",
                                           kPreviewDetailFields, record_ops<PreviewDetail>(), &kPreviewDetailClass};

}  // namespace

ClassDef kPreviewClass = record_class_def<&kPreviewRecord>();
ClassDef kPreviewServiceClass = record_class_def<&kPreviewServiceRecord>();
ClassDef kPreviewDetailClass = record_class_def<&kPreviewDetailRecord>();

const RecordClass& RecordTraits<Preview>::record_class() { return kPreviewRecord; }
const RecordClass& RecordTraits<PreviewService>::record_class() { return kPreviewServiceRecord; }
const RecordClass& RecordTraits<PreviewDetail>::record_class() { return kPreviewDetailRecord; }

std::vector<Preview> previews_from_core(std::vector<rpc::Preview>&& previews) {
  std::vector<Preview> out;
  out.reserve(previews.size());
  for (auto& p : previews) {
    out.push_back(Preview{uuid::Uuid(p.id).hyphenated(), std::move(p.image_tag), std::move(p.status),
                          p.service_count, p.healthy_count, p.created_at});
  }
  return out;
}

PreviewDetail preview_detail_from_core(core::previews::Detail&& detail) {
  PreviewDetail out{uuid::Uuid(detail.id).hyphenated(), std::move(detail.image_tag), std::move(detail.status),
                    detail.created_at, {}};
  out.services.reserve(detail.services.size());
  for (auto& s : detail.services) out.services.push_back(PreviewService{std::move(s.service_name), std::move(s.status)});
  return out;
}

}  // namespace ze::binding
