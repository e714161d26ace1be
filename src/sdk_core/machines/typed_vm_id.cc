#include "sdk_core/machines/typed_vm_id.h"

namespace ze::core {
namespace {

constexpr std::string_view kPrefix = "vm";
constexpr std::size_t kDigits = 26;

// Crockford base 32: 0-9, then the letters without I, L, O and U; I and L
// read as 1 and O as 0, as people mistype them.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  switch (c) {
    case 'I':
    case 'L': return 1;
    case 'O': return 0;
    case 'U': return -1;
    default: break;
  }
  if (c < 'A' || c > 'Z') return -1;
  int value = 10 + (c - 'A');
  // Skip the letters that are not digits of their own.
  if (c > 'I') --value;
  if (c > 'L') --value;
  if (c > 'O') --value;
  if (c > 'U') --value;
  return value;
}

}  // namespace

std::optional<uuid::Uuid> parse_typed_vm_id(std::string_view text) {
  const std::size_t split = text.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  if (text.substr(0, split) != kPrefix) return std::nullopt;
  const std::string_view suffix = text.substr(split + 1);
  if (suffix.size() != kDigits) return std::nullopt;
  // 26 digits carry 130 bits; the value keeps the low 128 (unsigned
  // arithmetic wraps), and the two lowest bits carry nothing.
  unsigned __int128 value = 0;
  for (char c : suffix) {
    const int digit = digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 32 + static_cast<unsigned>(digit);
  }
  value >>= 2;
  uuid::Uuid::Bytes bytes{};
  for (int i = 15; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  const uuid::Uuid id(bytes);
  if (id.version() != 7 || !id.is_rfc_variant()) return std::nullopt;
  return id;
}

}  // namespace ze::core
