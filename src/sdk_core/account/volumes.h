// Volumes: the caller's persistent disks and the snapshots of their disk
// state, read only (a volume's lifetime belongs to the machine that needs
// it). The replies are handed back as decoded.
#pragma once

#include <vector>

#include "rpc_types/volumes.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::volumes {

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it.

// "volume.get"; a volume of another owner is NotFound like a missing one.
void get(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Volume> done);
// "volume.list": every volume the caller owns, attached or not, in order.
void list(const ClientHandle& client, Completion<std::vector<rpc::Volume>> done);
// "volume.list_snapshots": the snapshots taken of one volume, in order.
void list_snapshots(const ClientHandle& client, uuid::Uuid volume_id, Completion<std::vector<rpc::Snapshot>> done);

}  // namespace ze::core::volumes
