// Small message types that show the codec's rules in isolation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"

namespace ze::codec::fixtures {

std::vector<std::uint8_t> hex(std::string_view text);
std::string to_hex(std::span<const std::uint8_t> bytes);

// Field 0 a byte, field 1 an optional text, field 2 a text.
struct Sample {
  std::uint8_t byte = 0;
  std::optional<std::string> note;
  std::string text;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto schema_of(Tag<Sample>) {
  return message<Sample>("fixtures::Sample",
                         field<0>("byte", &Sample::byte),
                         field<1>("note", &Sample::note),
                         field<2>("text", &Sample::text));
}

enum class Color : std::uint32_t { red = 0, green = 1, blue = 4 };
constexpr auto schema_of(Tag<Color>) {
  return unit_enum<Color>("fixtures::Color", kStrict, unit<Color::red>("Red"), unit<Color::green>("Green"),
                          unit<Color::blue>("Blue"));
}

enum class Stage : std::uint32_t { boot = 0, ready = 1 };
constexpr auto schema_of(Tag<Stage>) {
  return unit_enum<Stage>("fixtures::Stage", kOpen, unit<Stage::boot>("Boot"), unit<Stage::ready>("Ready"));
}

// An enum with data: a unit variant, a newtype variant and a fields variant.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Count {
  std::uint32_t value = 0;
  friend bool operator==(const Count&, const Count&) = default;
};
struct Running {
  std::string host;
  std::optional<std::uint64_t> pid;
  std::vector<std::string> args;
  friend bool operator==(const Running&, const Running&) = default;
};
// An enum with data is a named std::variant, so each enum is its own type.
struct Phase : std::variant<Idle, Count, Running, Unknown> {
  using variant::variant;
};
constexpr auto schema_of(Tag<Phase>) {
  return enumeration<Phase>("fixtures::Phase", kOpen,
                            variant<2, Idle>("Idle"),
                            variant<5, Count>("Count", field<0>("Count", &Count::value)),
                            variant<7, Running>("Running", field<0>("host", &Running::host),
                                                field<1>("pid", &Running::pid),
                                                field<3>("args", &Running::args)));
}

struct StrictPhase : std::variant<Idle, Count> {
  using variant::variant;
};
constexpr auto schema_of(Tag<StrictPhase>) {
  return enumeration<StrictPhase>("fixtures::StrictPhase", kStrict, variant<2, Idle>("Idle"),
                                  variant<5, Count>("Count", field<0>("Count", &Count::value)));
}

// A record with every kind of field the engine knows.
struct Inner {
  std::string name;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto schema_of(Tag<Inner>) {
  return message<Inner>("fixtures::Inner", field<0>("name", &Inner::name));
}

struct Outer {
  Inner inner;
  std::optional<Inner> spare;
  std::vector<Inner> items;
  bool flag = false;
  bool enabled = true;
  Color color = Color::red;
  std::optional<Phase> phase;
  std::vector<std::uint8_t> blob;
  friend bool operator==(const Outer&, const Outer&) = default;
};
constexpr auto schema_of(Tag<Outer>) {
  return message<Outer>("fixtures::Outer",
                        field<0>("inner", &Outer::inner),
                        field<1>("spare", &Outer::spare),
                        defaulted<2>("items", &Outer::items),
                        defaulted<3>("flag", &Outer::flag),
                        defaulted<4>("enabled", &Outer::enabled, true),
                        field<5>("color", &Outer::color),
                        field<6>("phase", &Outer::phase),
                        defaulted<7>("blob", &Outer::blob));
}

// A recursive type, as trace span trees are.
struct Node {
  std::string label;
  std::vector<Node> children;
  friend bool operator==(const Node&, const Node&) = default;
};
constexpr auto schema_of(Tag<Node>) {
  return message<Node>("fixtures::Node", field<0>("label", &Node::label),
                       defaulted<1>("children", &Node::children));
}

// Declared out of wire order: decoded in declaration order, written in
// ascending wire index.
struct Shuffled {
  std::optional<std::uint32_t> c;
  std::optional<std::uint32_t> a;
  std::optional<std::uint32_t> b;
  friend bool operator==(const Shuffled&, const Shuffled&) = default;
};
constexpr auto schema_of(Tag<Shuffled>) {
  return message<Shuffled>("fixtures::Shuffled", field<2>("c", &Shuffled::c), field<0>("a", &Shuffled::a),
                           field<1>("b", &Shuffled::b));
}

struct UnitReply {};
constexpr auto schema_of(Tag<UnitReply>) { return unit_message<UnitReply>("fixtures::unit::Success"); }
struct EmptyReply {};
constexpr auto schema_of(Tag<EmptyReply>) { return empty_message<EmptyReply>("fixtures::empty::Success"); }

template <class T>
Result<T, DecodeError> decode_body(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
  DecodeBudget budget(limits);
  return decode_message<T>(bytes, budget);
}

// Decodes one message with the limits of a peer's payload of its size, as
// a top-level payload's body would be.
template <class T>
Result<T, DecodeError> decode_body(std::span<const std::uint8_t> bytes) {
  return decode_body<T>(bytes, peer_limits(bytes.size()));
}

template <class T>
std::vector<std::uint8_t> encode_body(const T& value) {
  Buffer buffer;
  EXPECT_TRUE(ValueCodec<T>::encode(buffer, value).has_value());
  return buffer;
}

}  // namespace ze::codec::fixtures
