// The client that Machine's static constructors (template, nixos, attach,
// list) build for each call from the environment alone.
//
// Its environment variables are read at call time, on the caller's thread
// under the interpreter lock, as every variable the module reads; its
// configuration files are read in the call's body, on the runtime's
// blocking pool (a file on a stalled mount can hold its reader for
// minutes), so the call returns its future without touching a file and a
// client that cannot be built surfaces when the future is awaited.
//
// Lifetime notes: plain C++, no PyObject*. The snapshot is shared by the
// call's body until the client is built; the client goes to the body's
// continuation, which keeps it (a handle) or lets it go (a list).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk_core/cancel_watch.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/ze_error.h"
#include "support/result.h"

namespace ze::binding {

// The variables a client's construction reads, as the caller's thread read
// them.
class AmbientEnvironment;

// Reads them now. Caller's thread, interpreter lock held.
std::shared_ptr<const AmbientEnvironment> capture_ambient_environment();

// Reads the configuration files and builds the client on the blocking pool,
// then runs `then` there with the client or the error of its construction
// (Unauthorized with no credential, InvalidArgument for a server that is
// not a URL; no code suffix). Any thread. Once the runtime has stopped,
// `then` never runs.
void build_ambient_client(std::shared_ptr<const AmbientEnvironment> env,
                          std::function<void(Result<core::ClientHandle, core::ZeError>)> then);

// What a static constructor's body ends with: the client it built and the
// core's value.
template <class T>
struct WithClient {
  core::ClientHandle client;
  T value;
};

// The client's failure, or a refusal made before the core is started, is a
// ZeError raised as it is; the core's own failure is the outer SdkError,
// folded as every call's.
template <class T>
using AmbientOutcome = Result<WithClient<T>, core::ZeError>;

// The body of a static constructor, for start_async<AmbientOutcome<T>>:
// builds the client, then runs `start(client, done)`, which starts a core
// entry point completing with T, or returns a refusal (and drops `done`).
template <class T, class Start>
auto ambient_body(std::shared_ptr<const AmbientEnvironment> env, Start start) {
  return [env = std::move(env), start = std::move(start)](core::Completion<AmbientOutcome<T>> done) mutable {
    build_ambient_client(env, [start, done](Result<core::ClientHandle, core::ZeError> built) mutable {
      if (!built) {
        done(AmbientOutcome<T>(fail(std::move(built).error())));
        return;
      }
      // A caller that left while the files were read starts nothing.
      if (done.cancel().cancelled()) {
        done(fail(core::CancelWatch::abandoned()));
        return;
      }
      core::ClientHandle client = *built;
      core::Completion<T> finished(
          [client, done](Result<T, core::SdkError> outcome) mutable {
            if (!outcome) {
              done(fail(std::move(outcome).error()));
              return;
            }
            done(AmbientOutcome<T>(WithClient<T>{client, std::move(outcome).value()}));
          },
          done.cancel_ptr());
      std::optional<core::ZeError> refused = start(client, std::move(finished));
      if (refused) done(AmbientOutcome<T>(fail(std::move(*refused))));
    });
  };
}

}  // namespace ze::binding
