// Finding machines: a reference (id text, typed id or name) to an id, with
// the client's name cache, and the machine records behind ids.
//
// The coroutines run on the runtime inside a call body; `cancel` is the
// body's watch (null in tests). The Completion entry points start a body
// and return at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "rpc_types/machine.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::machines {

// The id a reference names without asking anyone: UUID text in any of its
// four forms, or a typed id "vm_" + 26 digits encoding a version-7 UUID.
// Anything else (the empty text too) is a name.
std::optional<uuid::Uuid> parse_vm_reference(std::string_view reference);

// Reference to id. A name is looked up in the client's cache, else asked
// with "vm.get_by_name" and cached under the caller's exact text.
boost::asio::awaitable<Result<uuid::Uuid, SdkError>> resolve_vm(ClientInner& inner, std::string reference,
                                                                CancelWatch* cancel);

// One "vm.get", in its own span `get`.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> get_vm(ClientInner& inner, uuid::Uuid id, CancelWatch* cancel);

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

// Entry points for the binding.

// Builds the client's transport if it is not built yet: the failure a
// stream must raise before it exists.
void client_transport_ready(const ClientHandle& client, Completion<std::monostate> done);

void get_machine(const ClientHandle& client, std::string reference, Completion<rpc::Vm> done);
void machine_info(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done);
void list_machines(const ClientHandle& client, Completion<std::vector<rpc::Vm>> done);

}  // namespace ze::core::machines
