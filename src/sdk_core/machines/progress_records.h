// Progress events as the records callers see. Two mappings: the start and
// restore streams name an event by its variant ("PullingImage") and fill
// structured fields; the create stream names it in snake case
// ("pulling_image"), always carries the event's display text and fills only
// the step counters and placement. Neither fails: an event or phase newer
// than this client reads as unknown with its wire index.
//
// Pure functions of their inputs; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_types/build_stream.h"
#include "rpc_types/machine.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/progress.h"

namespace ze::core::machines {

// One progress frame, the core form of the Python MachineProgress record.
// A fresh value has an empty message and every optional field absent.
struct ProgressUpdate {
  std::string kind;
  std::string message;
  std::optional<std::uint64_t> step_id;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> block_count;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> item_count;
  std::optional<std::uint64_t> new_chunks;
  std::optional<std::int64_t> committed_at;  // Unix epoch seconds
  std::optional<std::string> machine_id;
  std::optional<std::string> node;
  std::optional<std::string> region;
  std::optional<std::string> cache_reason;
  std::optional<bool> from_cache;
  std::optional<bool> cached;
  std::optional<std::string> phase;       // create stream: a template build's phase
  std::optional<std::string> stdout_text; // create stream: a template build's output
  std::optional<std::string> stderr_text;
};

// Start and restore streams.
ProgressUpdate progress_event_to_record(rpc::ops::vm::progress::Event event);

// One item of the create stream: a progress event, or a yield of the
// template build a pinned flake create runs.
using CreateItem = std::variant<rpc::ops::vm::progress::Event, rpc::ops::template_::create::Yield>;
ProgressUpdate create_item_to_record(CreateItem item);

}  // namespace ze::core::machines
