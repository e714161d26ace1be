// The frozen list of error codes that every client failure maps to.
//
// The numbers are published and never change; callers see the names. Codes
// marked reserved are kept in the list but no failure maps to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ze::core {

enum class ErrorCode : std::uint8_t {
  unauthorized = 1,
  forbidden = 2,
  not_found = 3,
  invalid_request = 4,
  rate_limited = 5,
  conflict = 6,
  capacity_exhausted = 7,
  payment_required = 8,
  internal_error = 9,
  not_ready = 10,
  cancelled = 11,
  vm_boot_failed = 12,
  transport = 13,
  frame = 14,
  stream_open_rejected = 15,
  parse_uuid = 16,  // reserved
  vm_ready_timeout = 17,
  vm_start_failed = 18,  // reserved
  exec_failed = 19,
  invalid_image_ref = 20,
  no_data = 21,  // reserved
  connection_failed = 22,
  invalid_header_value = 23,
  exec_output_io = 24,
  remote_file_utf8 = 25,
  remote_path_has_no_file_name = 26,  // reserved
  local_command_io = 27,
  local_command_failed = 28,
  source_path_not_utf8 = 29,
  upstream = 30,
  switch_failed = 31,
  vm_progress_stalled = 32,
  vm_progress_deadline = 33,  // reserved
  submodule_not_initialized = 34,
  commit_progress_stalled = 35,  // reserved
  commit_deadline = 36,          // reserved
  usage_limit_reached = 37,
};

inline constexpr int kErrorCodeCount = 37;

// "Unauthorized", "StreamOpenRejected", ...: the name exactly as shown to
// callers, with nothing added.
std::string_view error_code_name(ErrorCode code);

// The code with this number, or nullopt outside 1..37.
std::optional<ErrorCode> error_code_from_number(int number);

// Whether no failure of this client maps to the code.
bool is_reserved(ErrorCode code);

}  // namespace ze::core
