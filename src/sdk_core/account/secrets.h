// Secrets: the account's store and one machine's own store. Both are
// write-only toward the client: replies carry names, ids, injection shapes
// and timestamps, never a value. A value handed to a write goes into the
// request and nowhere else: no span, event or error text carries it, nor a
// secret's name.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "rpc_types/ops/account.h"
#include "rpc_types/secrets.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::secrets {

// --- the account store (each returns at once; `done` runs on a runtime
// thread) ---

// "secret.set": stores or overwrites. An overwrite is a rotation, whose
// reach the reply reports; a first write has no rotation.
void set(const ClientHandle& client, std::string name, std::string value,
         Completion<rpc::ops::secret::set::Success> done);
// "secret.list", in the reply's order.
void list(const ClientHandle& client, Completion<std::vector<rpc::UserSecret>> done);
// "secret.delete": the account value only; machines keep their copies.
void remove(const ClientHandle& client, std::string name, Completion<std::monostate> done);

// --- one machine's store, named by its id alone ---

// "vm.secrets.set": that machine only; never becomes the account value.
void set_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, std::string value,
                    Completion<std::monostate> done);
// "vm.secrets.list", in the reply's order.
void list_on_machine(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::vector<rpc::Secret>> done);
// "vm.secrets.delete".
void remove_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, Completion<std::monostate> done);

}  // namespace ze::core::secrets
