// The awaitable switch, for the switch's call bodies and their tests.
// Internal to the core: it carries Asio.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/switch/source_tree_awaitable.h"
#include "sdk_core/switch/switch.h"

namespace ze::core::switching {

// The whole switch; the store path of the activated system. `sleep` waits
// out the back-off before a re-issue (tests pass a recording one).
boost::asio::awaitable<Result<std::string, SdkError>> switch_with_progress(ClientInner& client,
                                                                          SwitchRequest request,
                                                                          SwitchSink sink, GitEnv env,
                                                                          SleepFn sleep, CancelWatch* cancel);

}  // namespace ze::core::switching
