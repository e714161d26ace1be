/*
 * Turns field bytes into list elements and text maps, and writes text maps. A variable-size list
 * is opened in two steps: read_list_offsets checks the table's size and last offset and returns a
 * ListView, then list_item_slice cuts out one element and checks that element's two offsets. The
 * map codec has no offset table, so it walks the entries in sequence, and a failed encode restores
 * the buffer's earlier length.
 */
#include "codec/lists.h"

namespace ze::codec {

Result<ListView, DecodeError> read_list_offsets(Bytes field) {
  const std::uint64_t size = field.size();
  if (size < 4) return fail(DecodeError(FieldOutOfBounds{"u32 slice"}));
  const std::uint32_t count = load_u32(field.data());
  if (count == 0xFFFFFFFF) return fail(DecodeError(FieldOutOfBounds{"list offset table"}));
  // The count takes 4 bytes and the count + 1 offsets 4 each: 3 elements give 4 * 3 + 8 = 20, with
  // the last offset at byte 16.
  const std::uint64_t header = 4 * std::uint64_t{count} + 8;
  if (size < header) return fail(DecodeError(TooShort{"list offset table", header, size}));
  const std::uint32_t last = load_u32(field.data() + 4 + 4 * std::size_t{count});
  if (header + last > size) return fail(DecodeError(FieldOutOfBounds{"list payload extends beyond input"}));
  return ListView{false, 0, field, header, count};
}

Result<std::optional<Bytes>, DecodeError> list_item_slice(const ListView& view, std::uint32_t index) {
  if (index >= view.count) return std::optional<Bytes>{};
  if (view.fixed_size) {
    return std::optional<Bytes>{view.bytes.subspan(index * view.element_size, view.element_size)};
  }
  const std::uint8_t* offsets = view.bytes.data() + 4;
  // With offsets 0, 3, 5 the payload starts at 16, so item 1 covers bytes 19 up to 21. Entry index
  // + 1 exists even for the last item because the table has one more offset than elements.
  const std::uint64_t start = view.payload_start + load_u32(offsets + 4 * std::size_t{index});
  const std::uint64_t end = view.payload_start + load_u32(offsets + 4 * (std::size_t{index} + 1));
  if (end < start) return fail(DecodeError(NotMonotonic{"list item"}));
  if (end > view.bytes.size()) return fail(DecodeError(FieldOutOfBounds{"list item slice"}));
  return std::optional<Bytes>{view.bytes.subspan(start, end - start)};
}

namespace {

// Appends a u32 placeholder and the text, then patches in the text's length.
EncodeStatus append_sized(Buffer& buffer, const std::string& text, std::string_view context) {
  const std::size_t placeholder = buffer.size();
  push_u32(buffer, 0);
  append(buffer, text.data(), text.size());
  // Keeps the unsigned subtraction below from wrapping.
  if (buffer.size() < placeholder + 4) return fail(EncodeError(BufferShrank{context}));
  const std::size_t length = buffer.size() - placeholder - 4;
  if (length > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{context}));
  patch_u32(buffer, placeholder, static_cast<std::uint32_t>(length));
  return {};
}

}  // namespace

EncodeStatus ValueCodec<std::map<std::string, std::string>>::encode(
    Buffer& buffer, const std::map<std::string, std::string>& value) {
  if (value.size() > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{"BTreeMap length"}));
  const std::size_t start = buffer.size();
  push_u32(buffer, static_cast<std::uint32_t>(value.size()));
  // std::map iterates in byte-wise key order, the order the wire wants.
  for (const auto& [key, val] : value) {
    EncodeStatus status = append_sized(buffer, key, "BTreeMap key");
    if (status) status = append_sized(buffer, val, "BTreeMap value");
    if (!status) {
      // Drops the count and the entries already written, including what append_sized left of a
      // half-written one. The size test matters because resize would otherwise lengthen a shorter
      // buffer.
      if (buffer.size() > start) buffer.resize(start);
      return status;
    }
  }
  return {};
}

DecodeStatus ValueCodec<std::map<std::string, std::string>>::decode(Bytes bytes, DecodeBudget& budget,
                                                                     std::map<std::string, std::string>& out) {
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<Bytes> {
    // at never passes the end, so this subtraction cannot wrap, whereas at + n might for a huge n.
    if (bytes.size() - at < n) return std::nullopt;
    Bytes part = bytes.subspan(at, n);
    at += n;
    return part;
  };
  auto count = take(4);
  if (!count) return fail(DecodeError(FieldOutOfBounds{"u32 slice"}));
  const std::uint32_t n = load_u32(count->data());
  if (auto charged = budget.charge_items(n); !charged) return charged;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string texts[2];
    for (std::string& text : texts) {
      auto length = take(4);
      if (!length) return fail(DecodeError(FieldOutOfBounds{"u32 slice"}));
      // A length of zero gives an empty but present span, so empty texts decode normally.
      auto body = take(load_u32(length->data()));
      if (!body) return fail(DecodeError(FieldOutOfBounds{"map entry"}));
      if (auto decoded = decode_owned_string(*body, budget, text); !decoded) return decoded;
    }
    // A repeated key keeps its last value. Entries stored before a later failure stay in out.
    out.insert_or_assign(std::move(texts[0]), std::move(texts[1]));
  }
  return {};
}

}  // namespace ze::codec
