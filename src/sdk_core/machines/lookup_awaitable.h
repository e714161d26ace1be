// The awaitable forms of finding machines, for the core's own operations
// that resolve a machine inside their call body. Internal to the core and
// its tests: it carries Asio.
//
// The coroutines run on the runtime inside a call body; `cancel` is the
// body's watch (null in tests).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "rpc_types/machine.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/errors/sdk_error.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::machines {

// Reference to id. A name is looked up in the client's cache, else asked
// with "vm.get_by_name" and cached under the caller's exact text.
boost::asio::awaitable<Result<uuid::Uuid, SdkError>> resolve_vm(ClientInner& inner, std::string reference,
                                                                CancelWatch* cancel);

// One "vm.get", in its own span `get`.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> get_vm(ClientInner& inner, uuid::Uuid id, CancelWatch* cancel);

// One "vm.get" for a machine handle, in the span `info` as
// `Machine.info()` runs it.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> machine_record(ClientInner& inner, uuid::Uuid id,
                                                                 CancelWatch* cancel);

// Reference to record: resolve, then "vm.get". A cached name whose machine
// now has another name, or is gone, is dropped and looked up once more.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> resolve_vm_to_record(ClientInner& inner, std::string reference,
                                                                       CancelWatch* cancel);

// Reference to record for callers that must not trust the cache: a name
// is asked every time and its record used as it comes.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> resolve_vm_record(ClientInner& inner, std::string reference,
                                                                    CancelWatch* cancel);

// Every machine the credential can see, in the platform's order.
boost::asio::awaitable<Result<std::vector<rpc::Vm>, SdkError>> list_vms(ClientInner& inner, CancelWatch* cancel);

}  // namespace ze::core::machines
