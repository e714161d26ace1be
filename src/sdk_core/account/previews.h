// Previews: disposable copies of the account's deployment, brought up from
// an image tag. The replies are handed back as decoded; statuses are the
// platform's own words and nothing here reads them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_types/previews.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::previews {

using Detail = rpc::types::resource::preview::Detail;

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it (get, stop and promote record `id`).

// "preview.create": the tag is left out when absent, the fork flag is
// always sent. Answers once the preview exists, before its services are
// healthy. NotFound for an unknown tag.
void create(const ClientHandle& client, std::optional<std::string> image_tag, bool fork_volumes,
            Completion<Detail> done);
// "preview.list", in the platform's order.
void list(const ClientHandle& client, Completion<std::vector<rpc::Preview>> done);
// "preview.get"; NotFound when it is gone.
void get(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done);
// "preview.stop"; NotFound when it is already gone.
void stop(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done);
// "preview.promote"; Conflict when its state does not allow it.
void promote(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done);

}  // namespace ze::core::previews
