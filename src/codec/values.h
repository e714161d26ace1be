// What the bytes of one field are, for every value that is not a message or
// a list: `ValueCodec<V>` per value type.
//
// A field's bytes are exactly the value's bytes: the slot gives the length
// and the schema the type; nothing carries a tag or a length prefix.
// Each codec provides:
//   kGuarded      whether decoding costs a nesting level (byte vectors,
//                 lists and messages do);
//   kFixedSize    the encoded size when it never varies (0 otherwise), which
//                 picks the fixed-size list layout;
//   kTypeName     the name used in schema descriptions;
//   decode(bytes, budget, out) and encode(buffer, value).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/message.h"
#include "support/url.h"
#include "support/utf8.h"

namespace ze::codec {

using Uuid = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;
using ByteVec = std::vector<std::uint8_t>;

// The unit value: a struct message without fields.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

// A byte string that is not necessarily UTF-8 (a guest or host path);
// written as its raw bytes.
struct PathBytes {
  std::string bytes;
  friend bool operator==(const PathBytes&, const PathBytes&) = default;
};

template <class V, class = void>
struct ValueCodec;  // defined for every value type a schema may name

// Fixed-width little-endian scalars. The context names of their length
// errors are part of the error texts.
template <class V>
struct ScalarTraits;
template <> struct ScalarTraits<std::uint16_t> { static constexpr const char* kName = "u16"; };
template <> struct ScalarTraits<std::uint32_t> { static constexpr const char* kName = "u32"; };
template <> struct ScalarTraits<std::int32_t> { static constexpr const char* kName = "i32"; };
template <> struct ScalarTraits<std::uint64_t> { static constexpr const char* kName = "u64"; };
template <> struct ScalarTraits<std::int64_t> { static constexpr const char* kName = "i64"; };
template <> struct ScalarTraits<double> { static constexpr const char* kName = "f64"; };

template <class V>
struct ValueCodec<V, std::void_t<decltype(ScalarTraits<V>::kName)>> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = sizeof(V);
  static constexpr const char* kTypeName = ScalarTraits<V>::kName;

  static DecodeStatus decode(Bytes bytes, DecodeBudget&, V& out) {
    if (bytes.size() != sizeof(V)) {
      return fail(DecodeError(InvalidArraySize{ScalarTraits<V>::kName, sizeof(V), bytes.size()}));
    }
    std::memcpy(&out, bytes.data(), sizeof(V));
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const V& value) {
    append(buffer, &value, sizeof(V));
    return {};
  }
};

template <>
struct ValueCodec<bool> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 1;
  static constexpr const char* kTypeName = "bool";

  static DecodeStatus decode(Bytes bytes, DecodeBudget&, bool& out) {
    if (bytes.size() != 1) return fail(DecodeError(InvalidArraySize{"bool", 1, bytes.size()}));
    if (bytes[0] > 1) return fail(DecodeError(InvalidBool{bytes[0]}));
    out = bytes[0] == 1;
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, bool value) {
    buffer.push_back(value ? 1 : 0);
    return {};
  }
};

// u8 values are only ever written.
template <>
struct ValueCodec<std::uint8_t> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 1;
  static constexpr const char* kTypeName = "u8";

  static DecodeStatus decode(Bytes bytes, DecodeBudget&, std::uint8_t& out) {
    if (bytes.size() != 1) return fail(DecodeError(InvalidArraySize{"u8", 1, bytes.size()}));
    out = bytes[0];
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, std::uint8_t value) {
    buffer.push_back(value);
    return {};
  }
};

template <>
struct ValueCodec<Uuid> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 16;
  static constexpr const char* kTypeName = "uuid";

  static DecodeStatus decode(Bytes bytes, DecodeBudget&, Uuid& out) {
    if (bytes.size() != 16) return fail(DecodeError(InvalidUuidSize{bytes.size()}));
    std::memcpy(out.data(), bytes.data(), 16);
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const Uuid& value) {
    append(buffer, value.data(), 16);
    return {};
  }
};

template <>
struct ValueCodec<Bytes32> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 32;
  static constexpr const char* kTypeName = "bytes32";

  static DecodeStatus decode(Bytes bytes, DecodeBudget&, Bytes32& out) {
    if (bytes.size() != 32) return fail(DecodeError(InvalidArraySize{"byte array", 32, bytes.size()}));
    std::memcpy(out.data(), bytes.data(), 32);
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const Bytes32& value) {
    append(buffer, value.data(), 32);
    return {};
  }
};

// Validates in place, then copies once into the returned text.
inline DecodeStatus decode_string(Bytes bytes, std::string& out) {
  if (auto bad = validate_utf8(bytes.data(), bytes.size())) {
    return fail(DecodeError(InvalidUtf8{"String", *bad}));
  }
  out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {};
}

// Text fields charge their length to the owned-byte budget first.
inline DecodeStatus decode_owned_string(Bytes bytes, DecodeBudget& budget, std::string& out) {
  if (auto charged = budget.charge_owned_bytes(bytes.size()); !charged) return charged;
  return decode_string(bytes, out);
}

template <>
struct ValueCodec<std::string> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "string";

  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, std::string& out) {
    return decode_owned_string(bytes, budget, out);
  }
  static EncodeStatus encode(Buffer& buffer, const std::string& value) {
    append(buffer, value.data(), value.size());
    return {};
  }
};

template <>
struct ValueCodec<PathBytes> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "path";

  // Paths are sent, never received; the decoder exists for round trips.
  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, PathBytes& out) {
    if (auto charged = budget.charge_owned_bytes(bytes.size()); !charged) return charged;
    out.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const PathBytes& value) {
    append(buffer, value.bytes.data(), value.bytes.size());
    return {};
  }
};

template <>
struct ValueCodec<url::Url> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "url";

  // UTF-8 first (context "Url"), then an absolute parse without a base.
  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, url::Url& out) {
    if (auto charged = budget.charge_owned_bytes(bytes.size()); !charged) return charged;
    if (auto bad = validate_utf8(bytes.data(), bytes.size())) {
      return fail(DecodeError(InvalidUtf8{"Url", *bad}));
    }
    auto parsed = url::parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!parsed) return fail(DecodeError(InvalidUrl{parsed.error()}));
    out = std::move(*parsed);
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const url::Url& value) {
    append(buffer, value.href().data(), value.href().size());
    return {};
  }
};

// A byte vector costs a nesting level and charges its length to both the
// item and the owned-byte budgets before it is copied.
template <>
struct ValueCodec<ByteVec> {
  static constexpr bool kGuarded = true;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "bytes";

  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, ByteVec& out) {
    if (auto charged = budget.charge_items(bytes.size()); !charged) return charged;
    if (auto charged = budget.charge_owned_bytes(bytes.size()); !charged) return charged;
    out.assign(bytes.begin(), bytes.end());
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, const ByteVec& value) {
    if (value.size() > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{"Vec<u8> length"}));
    append(buffer, value.data(), value.size());
    return {};
  }
};

template <>
struct ValueCodec<Unit> {
  static constexpr bool kGuarded = true;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "unit";

  // Only slot 0 is looked at; further slots are ignored.
  static DecodeStatus decode(Bytes bytes, DecodeBudget&, Unit&) {
    auto view = open_struct_view(bytes);
    if (!view) return fail(std::move(view).error());
    auto slot0 = field_slice(*view, 0);
    if (!slot0) return fail(std::move(slot0).error());
    if (*slot0) return fail(DecodeError(FieldOutOfBounds{"unit wire value contained fields"}));
    return {};
  }
  static EncodeStatus encode(Buffer& buffer, Unit) {
    push_u32(buffer, 0);
    return {};
  }
};

}  // namespace ze::codec
