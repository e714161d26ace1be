#include "rpc_types/image_reference.h"

namespace ze::rpc {
namespace {

constexpr std::string_view kDefaultTag = "latest";

// Vertical tab is deliberately not whitespace here.
bool has_ascii_whitespace(std::string_view text) {
  return text.find_first_of(std::string_view(" \t\n\f\r")) != std::string_view::npos;
}

}  // namespace

ImageReference parse_image_reference(std::string_view text) {
  ImageReference out;
  std::string_view name = text;
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    // A digest pins the image; a colon before it stays part of the name.
    name = text.substr(0, at);
    out.kind = ImageReference::Kind::digest;
    out.reference = text.substr(at + 1);
  } else {
    const std::size_t slash = text.rfind('/');
    const std::size_t colon = text.rfind(':');
    // A colon before the last slash is a registry port, not a tag.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || slash < colon)) {
      name = text.substr(0, colon);
      out.reference = text.substr(colon + 1);
    } else {
      out.reference = kDefaultTag;
    }
  }

  out.repository = name;
  if (const std::size_t first_slash = name.find('/'); first_slash != std::string_view::npos) {
    const std::string_view first = name.substr(0, first_slash);
    if (first == "localhost" || first.find_first_of(".:") != std::string_view::npos) {
      out.registry = first;
      out.repository = name.substr(first_slash + 1);
    }
  }
  return out;
}

bool is_supported_image_reference(const ImageReference& reference) {
  return !reference.repository.empty() && !reference.reference.empty() &&
         !has_ascii_whitespace(reference.repository) && !has_ascii_whitespace(reference.reference);
}

}  // namespace ze::rpc
