/*
 * Builds wire messages from raw fields and edits encoded ones. A message is an optional u32
 * variant, a u32 slot count N, N pairs of u32 offset and length, then the payload; an absent slot
 * holds offset 0xFFFFFFFF and length 0. build() lays out a fresh message, while the slot edits
 * find the table of an existing one through geometry() and return a changed copy. New bytes go at
 * the end of the payload, so slots that are not edited keep their offsets.
 */
#include "support/wire.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ze::test {
namespace {

// Copies the value's bytes as they lie in memory, so the result is little-endian on a
// little-endian host.
template <class V>
Buffer little_endian(V value) {
  Buffer out(sizeof(V));
  std::memcpy(out.data(), &value, sizeof(V));
  return out;
}

// The caller keeps at + 4 within the buffer. memcpy allows any offset, aligned or not.
std::uint32_t read_u32(const Buffer& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

void write_u32(Buffer& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

Buffer build(std::optional<std::uint32_t> variant, const std::vector<RawField>& fields,
             std::optional<std::uint32_t> slot_count) {
  std::uint32_t n = 0;
  // Indexes 0 and 3 give n = 4, which leaves slots 1 and 2 absent.
  for (const auto& f : fields) n = std::max(n, f.index + 1);
  if (slot_count) {
    if (*slot_count < n) throw std::logic_error("slot count below a field's index");
    n = *slot_count;
  }
  Buffer out;
  if (variant) codec::push_u32(out, *variant);
  // The count is not written yet, hence the + 4: the table starts at 4 without a variant and at 8
  // with one.
  const std::size_t table = out.size() + 4;
  codec::push_u32(out, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    codec::push_u32(out, 0xFFFFFFFF);
    codec::push_u32(out, 0);
  }
  const std::size_t payload = out.size();
  for (const auto& f : fields) {
    // The offset is taken before the bytes are appended, so fields of 4 and 8 bytes get offsets 0
    // and 4. If an index repeats, the later field takes the slot and the earlier bytes stay in the
    // payload unreferenced.
    write_u32(out, table + 8 * f.index, static_cast<std::uint32_t>(out.size() - payload));
    write_u32(out, table + 8 * f.index + 4, static_cast<std::uint32_t>(f.bytes.size()));
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  }
  return out;
}

// Header geometry of a message: where N sits and where the payload starts.
struct Geometry {
  std::size_t count_at;
  std::uint32_t n;
  std::size_t payload;
};
// With an enum header and N = 2, the count sits at 4 and the payload starts at 4 + 4 + 16 = 24.
Geometry geometry(const Buffer& message, bool enum_header) {
  const std::size_t count_at = enum_header ? 4 : 0;
  const std::uint32_t n = read_u32(message, count_at);
  return {count_at, n, count_at + 4 + 8 * std::size_t{n}};
}

}  // namespace

Buffer u16le(std::uint16_t value) { return little_endian(value); }
Buffer u32le(std::uint32_t value) { return little_endian(value); }
Buffer u64le(std::uint64_t value) { return little_endian(value); }
Buffer i32le(std::int32_t value) { return little_endian(value); }
Buffer i64le(std::int64_t value) { return little_endian(value); }
Buffer byte(std::uint8_t value) { return Buffer{value}; }
Buffer text(std::string_view value) { return Buffer(value.begin(), value.end()); }
Buffer uuid(std::uint8_t fill) { return Buffer(16, fill); }
codec::Uuid uuid_value(std::uint8_t fill) {
  codec::Uuid out;
  out.fill(fill);
  return out;
}

// Writes the count, then a leading 0 and the running end of each item, then the items. Sizes 3 and
// 5 give 2, 0, 3, 8; an empty list is two zero words.
Buffer message_list(const std::vector<Buffer>& items) {
  Buffer out;
  codec::push_u32(out, static_cast<std::uint32_t>(items.size()));
  std::uint32_t end = 0;
  codec::push_u32(out, 0);
  for (const auto& item : items) {
    end += static_cast<std::uint32_t>(item.size());
    codec::push_u32(out, end);
  }
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

Buffer text_list(const std::vector<std::string>& items) {
  std::vector<Buffer> raw;
  for (const auto& item : items) raw.push_back(text(item));
  return message_list(raw);
}

Buffer struct_message(const std::vector<RawField>& fields, std::optional<std::uint32_t> slot_count) {
  return build(std::nullopt, fields, slot_count);
}

Buffer enum_message(std::uint32_t variant, const std::vector<RawField>& fields,
                    std::optional<std::uint32_t> slot_count) {
  return build(variant, fields, slot_count);
}

Buffer with_extra_slot(const Buffer& message, std::uint32_t index, const Buffer& bytes, bool enum_header) {
  const Geometry g = geometry(message, enum_header);
  // Adding index 40 to a one-slot message gives 41 slots, with 1 to 39 absent. An index already in
  // the table leaves N alone and the slot is repointed below.
  const std::uint32_t n = std::max(g.n, index + 1);
  Buffer out(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(g.count_at));
  codec::push_u32(out, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i < g.n) {
      codec::push_u32(out, read_u32(message, g.count_at + 4 + 8 * i));
      codec::push_u32(out, read_u32(message, g.count_at + 8 + 8 * i));
    } else {
      codec::push_u32(out, 0xFFFFFFFF);
      codec::push_u32(out, 0);
    }
  }
  // Payload offsets are relative to the payload start, so the old ones stay
  // valid after the table grows.
  const std::size_t payload_length = message.size() - g.payload;
  out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(g.payload), message.end());
  const std::size_t slot = g.count_at + 4 + 8 * std::size_t{index};
  write_u32(out, slot, static_cast<std::uint32_t>(payload_length));
  write_u32(out, slot + 4, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The slot's payload bytes stay in place, since removing them would shift the offsets of later
// fields.
Buffer without_slot(const Buffer& message, std::uint32_t index, bool enum_header) {
  const Geometry g = geometry(message, enum_header);
  if (index >= g.n) throw std::logic_error("no such slot");
  Buffer out = message;
  write_u32(out, g.count_at + 4 + 8 * std::size_t{index}, 0xFFFFFFFF);
  write_u32(out, g.count_at + 8 + 8 * std::size_t{index}, 0);
  return out;
}

Buffer with_slot(const Buffer& message, std::uint32_t index, const Buffer& bytes, bool enum_header) {
  const Geometry g = geometry(message, enum_header);
  if (index >= g.n) return with_extra_slot(message, index, bytes, enum_header);
  Buffer out = message;
  write_u32(out, g.count_at + 4 + 8 * std::size_t{index}, static_cast<std::uint32_t>(message.size() - g.payload));
  write_u32(out, g.count_at + 8 + 8 * std::size_t{index}, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Buffer versioned(const Buffer& body) {
  Buffer out{codec::kCodecVersion};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace ze::test
