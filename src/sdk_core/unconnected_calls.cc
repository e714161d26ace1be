// TODO(merge): the calls below answer without a transport. They finish on a
// runtime thread with a ConnectionFailed error, as a call to an unreachable
// server would, so everything above them (the asynchronous bridge, error
// folding, cancellation) runs for real. Replace each body with its unary
// call once the transport is on this branch.
#include "runtime/runtime.h"
#include "sdk_core/account.h"
#include "sdk_core/regions.h"

namespace ze::core {
namespace {

template <class T>
void finish_unconnected(Completion<T> done) {
  runtime::post([done = std::move(done)]() mutable {
    done(fail(SdkError{ErrorCode::connection_failed, "not connected", {}}));
  });
}

}  // namespace

void list_regions(const ClientHandle&, Completion<std::vector<Region>> done) {
  finish_unconnected(std::move(done));
}

void me(const ClientHandle&, Completion<std::optional<User>> done) {
  finish_unconnected(std::move(done));
}

}  // namespace ze::core
