// The message layout: a writer that builds one message in place and a view
// that locates the fields of a received one.
//
// Struct message: u32 slot count N, N slots of (u32 offset, u32 length),
// then the payload. Enum message: u32 variant index first, then the same.
// Offsets count from the message's first payload byte; 0xFFFFFFFF marks an
// absent field. All integers are little-endian. Views borrow the received
// bytes and copy nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/errors.h"

namespace ze::codec {

using Buffer = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kAbsentOffset = 0xFFFFFFFF;

inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the wire is little-endian, and so is every host we build for
}

// ---- Buffer primitives ----------------------------------------------------

inline void push_u32(Buffer& buffer, std::uint32_t value) {
  const std::size_t at = buffer.size();
  buffer.resize(at + 4);
  std::memcpy(buffer.data() + at, &value, 4);
}

// Overwrites four bytes at `position` when they lie inside the buffer;
// otherwise does nothing.
inline void patch_u32(Buffer& buffer, std::size_t position, std::uint32_t value) {
  if (position + 4 <= buffer.size()) std::memcpy(buffer.data() + position, &value, 4);
}

inline void append(Buffer& buffer, const void* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t at = buffer.size();
  buffer.resize(at + size);
  std::memcpy(buffer.data() + at, data, size);
}

// ---- Writer ---------------------------------------------------------------

// The state of one message being written. It holds the caller's buffer
// exclusively while it lives; destroyed unfinished, it truncates the buffer
// back to the message start, so a failed message leaves no bytes behind.
class MessageWriter {
 public:
  MessageWriter(Buffer& buffer, std::size_t message_start, std::uint32_t slot_count);
  ~MessageWriter();
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  Buffer& buffer() { return buffer_; }
  std::uint32_t slot_count() const { return slot_count_; }
  std::size_t message_start() const { return message_start_; }
  std::size_t slot_table_start() const { return slot_table_start_; }
  std::size_t payload_start() const { return payload_start_; }
  bool finished() const { return finished_; }

  // The current end of the buffer, relative to the payload start.
  Result<std::uint32_t, EncodeError> payload_offset(std::string_view context) const;
  EncodeStatus write_slot(std::uint32_t index, std::uint32_t offset, std::uint32_t length);
  // Completes the message; afterwards the destructor leaves the bytes be.
  EncodeStatus finish();

 private:
  Buffer& buffer_;
  std::size_t message_start_;
  std::size_t slot_table_start_;
  std::size_t payload_start_;
  std::uint32_t slot_count_;
  bool finished_ = false;
};

// Appends N and N absent slots; the message starts at the buffer's end.
inline MessageWriter begin_struct_message(Buffer& buffer, std::uint32_t slot_count) {
  return MessageWriter(buffer, buffer.size(), slot_count);
}

// A fresh writer for an enum message: the variant index is appended first.
// (Returned through a factory because the start precedes the index.)
MessageWriter begin_enum_message(Buffer& buffer, std::uint32_t variant, std::uint32_t slot_count);

// ---- Views ----------------------------------------------------------------

// What a decoder passes when it reads one field; all three are constants of
// the schema.
struct FieldContext {
  std::string_view type_name;
  std::string_view field_name;
  std::uint32_t wire_index;
};

class MessageView {
 public:
  std::optional<std::uint32_t> variant;
  Bytes bytes;
  std::size_t payload_start = 0;
  std::size_t slot_table_start = 0;
  std::uint32_t slot_count = 0;

  // Only enum views carry a variant index; asking a struct view is a bug.
  std::uint32_t enum_variant_index() const;
};

Result<MessageView, DecodeError> open_struct_view(Bytes bytes);
Result<MessageView, DecodeError> open_enum_view(Bytes bytes);

struct Slot {
  std::uint32_t offset;
  std::uint32_t length;
};
Result<Slot, DecodeError> read_slot(const MessageView& view, std::uint32_t index);

// The field's bytes, or absent when the slot is absent or beyond the table.
Result<std::optional<Bytes>, DecodeError> field_slice(const MessageView& view, std::uint32_t index);

// As `field_slice`, with an absent field reported as `MissingField`.
Result<Bytes, DecodeError> required_field_slice(const MessageView& view, const FieldContext& context);

// ---- Version byte ---------------------------------------------------------

struct VersionedBody {
  std::uint8_t version;
  Bytes body;
};
Result<VersionedBody, DecodeError> split_version_byte(Bytes payload);
// Accepts the current version only; older ones have no migrator.
Result<Bytes, DecodeError> check_codec_version(std::uint8_t version, Bytes body);

inline void push_codec_version(Buffer& buffer) { buffer.push_back(kCodecVersion); }

}  // namespace ze::codec
