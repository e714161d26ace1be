/*
 * Turns a trace source into lower-case text from its schema name.
 */
#include "rpc_types/observability.h"

#include "codec/variant_text.h"

namespace ze::rpc {

std::string_view to_string(TraceSource source) { return codec::variant_text(source, codec::TextCase::lower); }

}  // namespace ze::rpc
