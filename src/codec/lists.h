// Lists and maps inside a field.
//
// Fixed-size layout (UUIDs, u16, u32, i64, ...): the elements back to back;
// the count is the field length divided by the element size.
// Variable-size layout (texts, messages): u32 count c, c + 1 u32 offsets
// into the data region that follows, then the elements back to back.
// Maps (text to text, only ever written): u32 count, then per entry a u32
// key length, the key, a u32 value length and the value, in key order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "codec/values.h"

namespace ze::codec {

// A read-only window on one list field; holds no copy of the data.
struct ListView {
  bool fixed_size = false;
  std::uint64_t element_size = 0;
  Bytes bytes;
  std::uint64_t payload_start = 0;
  std::uint32_t count = 0;
};

// Validates the count and offset table of a variable-size list. Only the
// last offset is checked here; each element is checked when it is read.
Result<ListView, DecodeError> read_list_offsets(Bytes field);

// Element `index`'s bytes, or absent when `index` is not below the count.
Result<std::optional<Bytes>, DecodeError> list_item_slice(const ListView& view, std::uint32_t index);

// The smallest encoding an element can have, which bounds how many elements
// the bytes present can really hold.
template <class E>
constexpr std::size_t min_wire_size() {
  if constexpr (requires { ValueCodec<E>::kMinWireSize; }) {
    return ValueCodec<E>::kMinWireSize;
  } else {
    return ValueCodec<E>::kFixedSize;
  }
}

template <class E>
  requires(!std::is_same_v<E, std::uint8_t>)
struct ValueCodec<std::vector<E>> {
  using Element = ValueCodec<E>;
  static constexpr bool kGuarded = true;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr bool kFixedLayout = Element::kFixedSize > 0;

  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, std::vector<E>& out) {
    ListView view;
    if constexpr (kFixedLayout) {
      constexpr std::size_t size = Element::kFixedSize;
      if (bytes.size() % size != 0) return fail(DecodeError(InvalidListPayloadSize{size, bytes.size()}));
      view = ListView{true, size, bytes, 0, static_cast<std::uint32_t>(bytes.size() / size)};
    } else {
      auto offsets = read_list_offsets(bytes);
      if (!offsets) return fail(std::move(offsets).error());
      view = *offsets;
    }
    const std::uint32_t count = view.count;
    if (auto charged = budget.charge_items(count); !charged) return charged;
    if (auto charged = budget.charge_owned_bytes(std::uint64_t{count} * sizeof(E)); !charged) return charged;

    // Reserve no more elements than the bytes present can hold, so a forged
    // count cannot make us allocate far beyond the input's size.
    std::size_t reserve = count;
    if constexpr (!kFixedLayout) {
      constexpr std::size_t min_size = min_wire_size<E>();
      if constexpr (min_size > 0) {
        const std::size_t data = bytes.size() - view.payload_start;
        reserve = std::min<std::size_t>(reserve, data / min_size);
      }
    }
    try {
      out.clear();
      out.reserve(reserve);
    } catch (const std::bad_alloc&) {
      return fail(DecodeError(Allocation{"list decode", count}));
    }

    for (std::uint32_t i = 0; i < count; ++i) {
      Bytes item;
      if constexpr (kFixedLayout) {
        item = bytes.subspan(std::size_t{i} * Element::kFixedSize, Element::kFixedSize);
      } else {
        auto slice = list_item_slice(view, i);
        if (!slice) return fail(std::move(slice).error().at_list_index(i));
        item = **slice;
      }
      E& element = out.emplace_back();
      DecodeStatus decoded = Element::kGuarded
                                 ? decode_nested(budget, [&] { return Element::decode(item, budget, element); })
                                 : Element::decode(item, budget, element);
      if (!decoded) return fail(std::move(decoded).error().at_list_index(i));
    }
    return {};
  }

  static EncodeStatus encode(Buffer& buffer, const std::vector<E>& value) {
    if (value.size() > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{"list item count"}));
    const std::size_t start = buffer.size();
    EncodeStatus status = kFixedLayout ? encode_fixed(buffer, value) : encode_variable(buffer, value);
    if (!status && buffer.size() > start) buffer.resize(start);
    return status;
  }

 private:
  static EncodeStatus encode_fixed(Buffer& buffer, const std::vector<E>& value) {
    for (const E& element : value) {
      const std::size_t before = buffer.size();
      if (auto status = Element::encode(buffer, element); !status) return status;
      if (buffer.size() < before) return fail(EncodeError(BufferShrank{"fixed-size list item"}));
      if (buffer.size() - before != Element::kFixedSize) {
        return fail(EncodeError(
            InvalidFixedSizeField{"fixed-size list item", Element::kFixedSize, buffer.size() - before}));
      }
    }
    return {};
  }

  // One pass: the offset table is reserved up front and patched as each
  // element ends.
  static EncodeStatus encode_variable(Buffer& buffer, const std::vector<E>& value) {
    const auto count = static_cast<std::uint32_t>(value.size());
    const std::size_t table = buffer.size() + 4;
    push_u32(buffer, count);
    buffer.resize(buffer.size() + 4 * (std::size_t{count} + 1), 0);
    const std::size_t data = buffer.size();
    std::size_t previous_end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto status = Element::encode(buffer, value[i]); !status) return status;
      if (buffer.size() < data || buffer.size() - data < previous_end) {
        return fail(EncodeError(BufferShrank{"variable-size list item"}));
      }
      previous_end = buffer.size() - data;
      if (previous_end > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{"list payload length"}));
      patch_u32(buffer, table + 4 * (std::size_t{i} + 1), static_cast<std::uint32_t>(previous_end));
    }
    return {};
  }
};

template <>
struct ValueCodec<std::map<std::string, std::string>> {
  static constexpr bool kGuarded = true;
  static constexpr std::size_t kFixedSize = 0;

  // Maps are only ever written; a decode reads them back for round trips.
  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, std::map<std::string, std::string>& out);
  static EncodeStatus encode(Buffer& buffer, const std::map<std::string, std::string>& value);
};

}  // namespace ze::codec
