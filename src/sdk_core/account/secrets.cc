/*
 * Sends writes, listings and deletions for two secret stores, the account's and a single
 * machine's, as unary calls. Both families share one tracing target and the same span names, so
 * the vm_id field is what tells a machine's span from an account's. Names, keys and values are
 * moved straight into the request; the span helpers have no parameter for them, and a new
 * operation should keep to that.
 */
#include "sdk_core/account/secrets.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/env_var.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/unary_op.h"
#include "tracing/tracing.h"

namespace ze::core::secrets {
namespace {

constexpr const char* kSecretsTarget = "ze_sdk_core::secrets";

// The span of one operation: account ones carry nothing, machine ones the
// machine's id. Never a name, key or value.
OpSpan account_span(const char* name) { return OpSpan{name, kSecretsTarget}; }
OpSpan machine_span(const char* name, uuid::Uuid vm_id) {
  return OpSpan{name, kSecretsTarget, {{"vm_id", vm_id.hyphenated()}}};
}

}  // namespace

void set(const ClientHandle& client, std::string name, std::string value,
         Completion<rpc::ops::secret::set::Success> done) {
  // The request body is an rpc::EnvVar itself, filled in the order name, value. The reply is
  // passed on whole because the caller needs its rotation details.
  unary_call_transport_first<rpc::catalogue::SecretSet>(
      client, account_span("set"), rpc::EnvVar{std::move(name), std::move(value)}, whole_reply, std::move(done));
}

void list(const ClientHandle& client, Completion<std::vector<rpc::UserSecret>> done) {
  unary_call_transport_first<rpc::catalogue::SecretList>(
      client, account_span("list"), rpc::ops::secret::list::Request{},
      [](auto&& reply) { return std::move(reply.secrets); }, std::move(done));
}

void remove(const ClientHandle& client, std::string name, Completion<std::monostate> done) {
  // `delete` is a C++ keyword, hence `remove` here and `delete_` in the request's namespace; the
  // span still says "delete".
  unary_call_transport_first<rpc::catalogue::SecretDelete>(client, account_span("delete"),
                                                           rpc::ops::secret::delete_::Request{std::move(name)},
                                                           no_value, std::move(done));
}

void set_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, std::string value,
                    Completion<std::monostate> done) {
  // The request is filled by position: machine id, key, value. Key and value are both strings, so
  // swapping them would still compile.
  unary_call_transport_first<rpc::catalogue::VmSecretsSet>(
      client, machine_span("set", vm_id),
      rpc::ops::vm::secrets::set::Request{vm_id.bytes(), std::move(key), std::move(value)}, no_value,
      std::move(done));
}

void list_on_machine(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::vector<rpc::Secret>> done) {
  rpc::ops::vm::secrets::list::Request request;
  request.vm_id = vm_id.bytes();
  // The span is built from vm_id and not from `request`, so moving the request within the same
  // argument list cannot affect it.
  unary_call_transport_first<rpc::catalogue::VmSecretsList>(
      client, machine_span("list", vm_id), std::move(request),
      [](auto&& reply) { return std::move(reply.secrets); }, std::move(done));
}

void remove_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, Completion<std::monostate> done) {
  unary_call_transport_first<rpc::catalogue::VmSecretsDelete>(
      client, machine_span("delete", vm_id), rpc::ops::vm::secrets::delete_::Request{vm_id.bytes(), std::move(key)},
      no_value, std::move(done));
}

}  // namespace ze::core::secrets
