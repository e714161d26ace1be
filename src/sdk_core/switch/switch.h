// Switching a machine to a NixOS system built from a local flake: the tree
// is uploaded to the machine's region, then the streamed "vm.switch" builds
// and activates it in the guest, reporting output, phases and the build
// graph. A dropped switch stream is issued again with the same request (the
// tree is not uploaded again); the result is the store path now running.
//
// The switch itself, as the core's call bodies await it, is in
// switch_awaitable.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/values.h"
#include "rpc_types/build_stream.h"
#include "rpc_types/ops/create.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/switch/upload_progress.h"
#include "support/result.h"

namespace ze::core::switching {

struct SwitchRequest {
  std::string vm;           // the machine reference; the binding passes its id
  std::string source;       // the source tree's path as the caller wrote it
  std::string workdir = ".";  // where in the tree the flake is evaluated
  std::string installable;
  std::vector<std::pair<std::string, std::string>> override_inputs;  // name, path below the root; in order
};

// What a switch reports, in the order it happens. The fetch and
// materialization events belong to other builds; a switch never makes them.
namespace build_event {
struct UploadingSource {};
struct SourceProgress {
  upload::UploadProgress progress;
};
struct UploadedSource {};
struct Phase {
  rpc::SwitchPhase phase;
};
struct ResolvePhase {};
struct Output {
  codec::ByteVec stdout_;
  codec::ByteVec stderr_;
};
struct Graph {
  rpc::GraphDelta delta;
};
struct FetchStarted {
  std::uint32_t input = 0;
};
struct FetchProgress {
  std::uint32_t input = 0;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};
struct FetchFinished {
  std::uint32_t input = 0;
};
struct MaterializeProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
}  // namespace build_event
using BuildEvent =
    std::variant<build_event::UploadingSource, build_event::SourceProgress, build_event::UploadedSource,
                 build_event::Phase, build_event::ResolvePhase, build_event::Output, build_event::Graph,
                 build_event::FetchStarted, build_event::FetchProgress, build_event::FetchFinished,
                 build_event::MaterializeProgress>;

// Called on the switch's task for each event; must not block.
using SwitchSink = std::function<void(BuildEvent)>;

// At most this many "vm.switch" attempts per switch.
inline constexpr std::uint32_t kSwitchAttempts = 5;

// The request's own checks, each a LocalCommandFailed with exit code 1:
// the installable, the workdir, then each override input in order.
Result<void, SdkError> check_switch_request(const SwitchRequest& request);

// The "vm.switch" request: 5 slots, 6 with a provenance.
rpc::ops::vm::switch_::Request switch_request(const codec::Uuid& vm, const codec::Uuid& source,
                                              const SwitchRequest& request,
                                              std::optional<rpc::SourceProvenance> provenance);

// One frame of a switch, the core form of the SwitchProgress record.
struct SwitchProgress {
  std::string kind;
  std::string message;
  std::optional<std::string> phase;
  std::string stdout_;
  std::string stderr_;
  std::optional<std::string> system;
  std::optional<std::string> error;
  bool finished = false;
  friend bool operator==(const SwitchProgress&, const SwitchProgress&) = default;
};

// A progress frame with only `kind` and `message`.
SwitchProgress switch_progress_message(std::string kind, std::string message);
// The frame an event becomes; guest output is decoded lossily.
SwitchProgress switch_item_to_record(BuildEvent event);
// The terminal frame: "activated {path}" with `system`, or the folded
// error's text as both `message` and `error`.
SwitchProgress switch_terminal(const Result<std::string, SdkError>& outcome);

}  // namespace ze::core::switching
