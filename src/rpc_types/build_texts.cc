// The names by which build phases and template states reach callers. These
// enums are open, so an index a newer platform added reads "unknown".
#include "codec/variant_text.h"
#include "rpc_types/build_stream.h"
#include "rpc_types/template_image.h"

namespace ze::rpc {

using codec::TextCase;

std::string_view to_string(SwitchPhase phase) { return codec::variant_text(phase, TextCase::snake, "unknown"); }

std::string_view to_string(TemplatePhase phase) { return codec::variant_text(phase, TextCase::snake, "unknown"); }

std::string_view to_string(TemplateImageState state) {
  return codec::variant_text(state, TextCase::snake, "unknown");
}

}  // namespace ze::rpc
