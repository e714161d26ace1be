// Preview, PreviewService, PreviewDetail: disposable deployments, as Python
// sees the platform's rpc::Preview, rpc::Service and preview detail.
#pragma once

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

}  // namespace ze::binding
