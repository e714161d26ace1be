// The awaitable create, for the call bodies of this folder (the create
// entry point and the progress streams). Internal to the core and its
// tests: it carries Asio.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>

#include "sdk_core/cancel_watch.h"
#include "sdk_core/machines/create.h"
#include "sdk_core/machines/progress_records.h"

namespace ze::core::machines {

// Where a create's progress goes: events of its pumps and the yields of a
// template build. Called on the create's task; must not wait. Empty drops
// them.
using CreateSink = std::function<void(CreateItem)>;

// What a cancelled caller leaves of a create.
enum class OnCancel : std::uint8_t {
  // The create ends where it had got to, a request in flight abandoned.
  stop,
  // A request that makes the machine, once sent, is still answered: the
  // platform makes the machine whether or not anyone waits, and only its
  // reply names it. The create then ends with that machine, its readiness
  // NotRequested whatever the boot did, for its caller's side to release;
  // nothing further is sent.
  finish_request,
};

boost::asio::awaitable<Result<CreateOutcome, CreateFailure>> create_vm_from_target_with_progress(
    ClientInner& inner, VmCreateOptions options, CreateSink sink, CancelWatch* cancel,
    OnCancel on_cancel = OnCancel::stop);

}  // namespace ze::core::machines
