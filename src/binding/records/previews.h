// Preview, PreviewService, PreviewDetail: disposable deployments, as Python
// sees the platform's rpc::Preview, rpc::Service and preview detail.
#pragma once

#include <utility>
#include <vector>

#include "binding/values.h"
#include "rpc_types/previews.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Preview> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::Service> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::types::resource::preview::Detail> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using Preview = rpc::Preview;
using PreviewDetail = rpc::types::resource::preview::Detail;
inline std::vector<Preview> previews_from_core(std::vector<rpc::Preview>&& previews) { return std::move(previews); }
inline PreviewDetail preview_detail_from_core(PreviewDetail&& detail) { return std::move(detail); }

}  // namespace ze::binding
