// A machine's telemetry and networking: its latest resource sample, the
// account's usage rates, internet access, groups, a network re-apply, the
// addresses reachable from the caller's network, start-up timings and the
// runtime status its host sees. One unary call each.
//
// Entry points start a call body on the runtime and return at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_types/machine.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::machines {

void machine_metrics(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::Metrics>> done);
void list_machine_metrics(const ClientHandle& client, Completion<std::vector<rpc::UsageSnapshot>> done);
void list_local_endpoints(const ClientHandle& client, Completion<std::vector<rpc::LocalVmEndpoint>> done);
void reconfigure_network(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done);
void startup_info(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::StartupInfo>> done);

// `machine` is a reference (resolved first); a direction left unset is
// not sent and stays as it is.
void set_internet(const ClientHandle& client, std::string machine, std::optional<bool> ingress,
                  std::optional<bool> egress, Completion<rpc::Vm> done);

struct GroupChanges {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};
// The groups go out as given: order, repeats and an empty list kept.
void apply_groups(const ClientHandle& client, std::string machine, std::vector<std::string> groups,
                  Completion<GroupChanges> done);

// The runtime status flattened for a caller: the host's health tree walked
// into "key: value" issue lines in a fixed order.
struct RuntimeStatusView {
  bool present = false;
  std::optional<std::string> absence_reason;
  std::optional<std::string> state;
  std::optional<std::uint64_t> memory_mib;
  std::optional<bool> guest_rpc_transport_ready;
  std::optional<bool> virtio_mem_transport_ready;
  std::optional<std::string> health;  // "HEALTHY", "DEGRADED", "FAILED"
  std::vector<std::string> issues;
};
RuntimeStatusView runtime_status_view(const rpc::RuntimeStatusObservation& observation);
void runtime_status(const ClientHandle& client, uuid::Uuid id, Completion<RuntimeStatusView> done);

}  // namespace ze::core::machines
