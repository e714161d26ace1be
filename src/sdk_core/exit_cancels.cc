/*
 * Keeps one process-wide weak registry of cancels for the exit to close and drain; an add refused
 * after that close cancels its work directly.
 */
#include "sdk_core/exit_cancels.h"

#include "runtime/runtime.h"
#include "support/weak_registry.h"

namespace ze::core {
namespace {

support::WeakRegistry<CallCancel>& registry() {
  static auto* r = new support::WeakRegistry<CallCancel>;  // never destroyed: work may outlive statics
  return *r;
}

void cancel_on_runtime(std::shared_ptr<CallCancel> cancel) {
  // Marked before posting, so the request stands while the cancel waits for the runtime.
  cancel->mark_requested();
  runtime::post([c = std::move(cancel)] { c->cancel(); });
}

}  // namespace

void give_up_at_exit(const std::shared_ptr<CallCancel>& cancel) {
  if (!registry().add(cancel)) cancel_on_runtime(cancel);
}

void give_up_work_for_exit() {
  for (auto& cancel : registry().close()) cancel_on_runtime(std::move(cancel));
}

}  // namespace ze::core
