// Preview, PreviewService, PreviewDetail: disposable deployments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/values.h"
#include "sdk_core/previews.h"

namespace ze::binding {

struct Preview {
  std::string id;  // UUID text
  std::string image_tag;
  std::string status;
  std::int64_t service_count = 0;
  std::int64_t healthy_count = 0;
  std::int64_t created_at = 0;  // ms since the epoch
};

struct PreviewService {
  std::string name;
  std::string status;
};

struct PreviewDetail {
  std::string id;  // UUID text
  std::string image_tag;
  std::string status;
  std::int64_t created_at = 0;  // ms since the epoch
  std::vector<PreviewService> services;
};

template <>
struct RecordTraits<Preview> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<PreviewService> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<PreviewDetail> {
  static const RecordClass& record_class();
};

// The platform's values as records (lists in the order received). Pure;
// any thread.
std::vector<Preview> previews_from_core(std::vector<rpc::Preview>&& previews);
PreviewDetail preview_detail_from_core(core::previews::Detail&& detail);

}  // namespace ze::binding
