// Work the process's exit gives up as it gives up a pending call, so that
// it holds no stream and opens no call while the exit waits: work an object
// runs for itself, which no caller's pending call stands for (a switch
// stream's own task, the calls a start or restore stream runs on), and a
// switch whose caller's loop runs on or closed, whose upload would
// otherwise run on through the exit.
#pragma once

#include <memory>

#include "sdk_core/completion.h"

namespace ze::core {

// Makes `cancel` known to the exit for as long as the work holds it. Once
// the exit has begun, the work is given up at once.
void give_up_at_exit(const std::shared_ptr<CallCancel>& cancel);

// The exit: every such work still running is given up, on the runtime.
void give_up_work_for_exit();

}  // namespace ze::core
