// The text a value of a fieldless wire enum is shown as: the variant name
// its schema declares, under a case rule ("NetworkEgress" reads
// "network_egress" in snake case, "NETWORK_EGRESS" in upper case and
// "networkegress" in lower case), so no enum needs a hand-written list of
// its texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/schema.h"

namespace ze::codec {

enum class TextCase : std::uint8_t { snake, upper, lower };

// `name` under `rule`: a word starts at each upper-case letter.
inline std::string variant_name_text(std::string_view name, TextCase rule) {
  std::string out;
  out.reserve(name.size() + 4);
  for (char c : name) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && !out.empty() && rule != TextCase::lower) out += '_';
    if (rule != TextCase::upper && upper) c = static_cast<char>(c - 'A' + 'a');
    if (rule == TextCase::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

template <class E>
concept UnitEnum = std::is_enum_v<E> && Described<E> && requires(E e) {
  { kSchemaOf<E>.name_of(e) } -> std::convertible_to<std::string_view>;
};

// The text of `value`, or `unknown` for an index the (open) enum does not
// declare. The texts of each enum and rule are made once, on first use.
template <UnitEnum E>
std::string_view variant_text(E value, TextCase rule = TextCase::snake, std::string_view unknown = {}) {
  using Texts = std::vector<std::pair<std::uint32_t, std::string>>;
  auto make = [](TextCase r) {
    Texts texts;
    std::apply([&](const auto&... u) { (texts.emplace_back(u.kIndex, variant_name_text(u.name, r)), ...); },
               kSchemaOf<E>.values);
    return texts;
  };
  static const Texts snake = make(TextCase::snake);
  static const Texts upper = make(TextCase::upper);
  static const Texts lower = make(TextCase::lower);
  const Texts& texts = rule == TextCase::snake ? snake : rule == TextCase::upper ? upper : lower;
  for (const auto& [index, text] : texts)
    if (index == static_cast<std::uint32_t>(value)) return text;
  return unknown;
}

}  // namespace ze::codec
