// Following one of a machine's log captures live ("vm.logs_stream"): as
// the raw chunks the producer wrote, or cut into text lines. A tail is
// open-ended: however the call ends (the platform ends it, an error reply,
// a broken transport) the tail just ends after what it delivered.
//
// next() of both streams is called one at a time; its completion runs on a
// runtime thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::guest {

// The chunks of a capture as they arrive, empty ones skipped, bytes
// untouched.
class LogTail {
 public:
  struct State;
  explicit LogTail(std::shared_ptr<State> state);
  ~LogTail();
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;

  void next(Completion<std::optional<std::vector<std::uint8_t>>> done);

 private:
  friend class LogLines;  // reads the same chunks
  std::shared_ptr<State> state_;
};

// Builds the client's transport and opens the tail (one call, one
// attempt); only the transport can fail.
void tail_logs(const ClientHandle& client, uuid::Uuid vm_id, rpc::VmLogStream stream,
               Completion<std::shared_ptr<LogTail>> done);

// The lines of a tail, one per next().
class LogLines {
 public:
  explicit LogLines(std::shared_ptr<LogTail> tail);
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  void next(Completion<std::optional<std::string>> done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ze::core::guest
