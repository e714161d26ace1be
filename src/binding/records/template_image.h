// TemplateImage: one compiled template in a region's cache, as Python
// sees the core's core::templates::TemplateImage.
#pragma once

#include "binding/values.h"
#include "sdk_core/account/templates.h"

namespace ze::binding {

template <>
struct RecordTraits<core::templates::TemplateImage> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
