// Finding machines: a reference (id text, typed id or name) to an id, with
// the client's name cache, and the machine records behind ids.
//
// The Completion entry points start a call and return at once; the
// awaitable forms the core's other operations build on are in
// lookup_awaitable.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::machines {

// The id a reference names without asking anyone: UUID text in any of its
// four forms, or a typed id "vm_" + 26 digits encoding a version-7 UUID.
// Anything else (the empty text too) is a name.
std::optional<uuid::Uuid> parse_vm_reference(std::string_view reference);

// Entry points for the binding.

// Builds the client's transport if it is not built yet: the failure a
// stream must raise before it exists. A caller that gave up during the
// build gets the abandoned outcome, so no stream is made for it.
void client_transport_ready(const ClientHandle& client, Completion<std::monostate> done);

void get_machine(const ClientHandle& client, std::string reference, Completion<rpc::Vm> done);
void machine_info(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done);
void list_machines(const ClientHandle& client, Completion<std::vector<rpc::Vm>> done);

}  // namespace ze::core::machines
