// Container image references ("ze/base:latest", "registry:5000/a/b@sha256:…"):
// their split into registry, repository and tag or digest, and the test a
// reference must pass before a machine create is sent.
//
// Pure functions of the text; they allocate nothing and never fail. The
// parts are views into the caller's text, which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ze::rpc {

struct ImageReference {
  // The registry host (with its port), when the first path component names
  // a host: "localhost", or anything with a dot or a colon.
  std::optional<std::string_view> registry;
  std::string_view repository;
  // The tag ("latest" when none is given) or the digest after the at sign.
  enum class Kind : std::uint8_t { tag, digest };
  Kind kind = Kind::tag;
  std::string_view reference;
  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

ImageReference parse_image_reference(std::string_view text);

// True when the repository and the tag or digest are non-empty and neither
// holds ASCII whitespace (space, tab, line feed, form feed, carriage return;
// not vertical tab). The registry is not tested.
bool is_supported_image_reference(const ImageReference& reference);

}  // namespace ze::rpc
