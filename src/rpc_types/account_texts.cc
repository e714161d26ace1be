// The texts by which account resource values reach callers.
#include "codec/variant_text.h"
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"

namespace ze::rpc {

std::string_view to_string(SecretInjection injection) { return codec::variant_text(injection); }

namespace vcs::migration {
std::string_view to_string(Phase phase) { return codec::variant_text(phase); }
}  // namespace vcs::migration

namespace vcs::snapshot {
std::string_view to_string(Status status) { return codec::variant_text(status); }
}  // namespace vcs::snapshot

}  // namespace ze::rpc
