// ShellSession: one live interactive shell on a machine, made by
// Machine.open_shell and Machine.attach_shell.
#pragma once

#include <memory>

#include "binding/class_defs.h"
#include "binding/objects/resource_object.h"
#include "sdk_core/guest/shell.h"

namespace ze::binding {

inline constexpr const char* kUnclosedShellSession = "unclosed ShellSession: call close() or use 'async with'";

// What closing a shell session does: ask the agent to end it, after every
// write already accepted. Any thread.
void release_shell_session(const std::shared_ptr<core::guest::ShellSession>& session, core::Completion<Unit> done);

inline NewResource<core::guest::ShellSession> shell_session_result(std::shared_ptr<core::guest::ShellSession> s) {
  return {kShellSessionClass, std::move(s), kUnclosedShellSession};
}

// A shell outcome as a method's result: the value, or the shell error as
// the caller's.
template <class T>
Result<T, core::ZeError> from_shell(core::guest::ShellResult<T> outcome) {
  if (!outcome) return fail(core::guest::ze_error_from_shell(outcome.error()));
  return std::move(*outcome);
}

}  // namespace ze::binding
