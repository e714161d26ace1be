#include "binding/objects/ambient_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string_view>

#include "config/env.h"
#include "runtime/blocking_pool.h"
#include "runtime/executor.h"
#include "sdk_core/client/client_inner.h"

namespace ze::binding {

class AmbientEnvironment {
 public:
  config::Environment env = config::Environment::capture();
  core::TransportEnvironment transport = core::TransportEnvironment::capture();
};

std::shared_ptr<const AmbientEnvironment> capture_ambient_environment() {
  return std::make_shared<const AmbientEnvironment>();
}

void build_ambient_client(std::shared_ptr<const AmbientEnvironment> env,
                          std::function<void(Result<core::ClientHandle, core::ZeError>)> then) {
  using Built = Result<core::ClientHandle, core::ZeError>;
  // Detached: the read cannot be interrupted once begun, and what follows
  // it is the call's, which its own cancellation stops.
  boost::asio::co_spawn(
      runtime::io_context(),
      [](std::shared_ptr<const AmbientEnvironment> env,
         std::function<void(Built)> then) -> boost::asio::awaitable<void> {
        auto reading = runtime::run_blocking(
            [env] { return core::new_client(env->env, env->transport, std::nullopt, std::nullopt); });
        std::optional<Built> built = co_await std::move(reading);
        // Nothing only when the runtime is stopping: nobody is left to tell.
        if (built) then(std::move(*built));
      }(std::move(env), std::move(then)),
      boost::asio::detached);
}

}  // namespace ze::binding
