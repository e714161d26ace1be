// The control message a client sends into an open "shell" session: resize
// the terminal, or close its input. A whole versioned payload each time.
#pragma once

#include <cstdint>
#include <variant>

#include "codec/schema.h"

namespace ze::rpc {

namespace shell_control {
struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace shell_control

struct ShellControl : std::variant<shell_control::Resize, shell_control::Close> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<ShellControl>) {
  using namespace shell_control;
  return codec::enumeration<ShellControl>(
      "ze_rpc::ShellControl", codec::kStrict,
      codec::variant<0, Resize>("Resize", codec::field<0>("cols", &Resize::cols), codec::field<1>("rows", &Resize::rows)),
      codec::variant<1, Close>("Close"));
}

}  // namespace ze::rpc
