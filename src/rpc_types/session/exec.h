// The output frames and exit status of the agent operation "exec".
#pragma once

#include <cstdint>

#include "codec/schema.h"

namespace ze::rpc::session::exec {

// Output written since the previous frame. Frames may split a multi-byte
// character, so the bytes are only ever joined, never decoded per frame.
// (`stdout` and `stderr` are macros of <cstdio>, hence the underscores.)
struct Yield {
  codec::ByteVec stdout_;
  codec::ByteVec stderr_;
  friend bool operator==(const Yield&, const Yield&) = default;
};
constexpr auto schema_of(codec::Tag<Yield>) {
  return codec::message<Yield>("ze_rpc::session::exec::Yield",
                               codec::field<0>("stdout", &Yield::stdout_),
                               codec::field<1>("stderr", &Yield::stderr_));
}

struct Success {
  std::int32_t exit_code = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::session::exec::Success",
                                 codec::field<0>("exit_code", &Success::exit_code));
}

}  // namespace ze::rpc::session::exec
