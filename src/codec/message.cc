/*
 * Builds messages in place at the end of a buffer and finds fields in received ones. The writer
 * first lays down a table of absent slots; the caller then appends payload, takes positions from
 * payload_offset, records them with write_slot and ends with finish, without which the destructor
 * removes the message. On the reading side an open function checks that the slot table fits, and
 * field_slice then resolves single slots against the resulting view.
 */
#include "codec/message.h"

#include <cassert>
#include <cstdlib>

namespace ze::codec {

MessageWriter::MessageWriter(Buffer& buffer, std::size_t message_start, std::uint32_t slot_count)
    : buffer_(buffer), message_start_(message_start), slot_count_(slot_count) {
  // For an enum message the variant index already lies between message_start_ and this count. With
  // 2 slots in an empty buffer, the variant is at 0, the count at 4, the table at 8 and the
  // payload at 24.
  push_u32(buffer_, slot_count);
  slot_table_start_ = buffer_.size();
  const std::size_t table = std::size_t{slot_count} * 8;
  buffer_.resize(slot_table_start_ + table);
  // Taken only after the resize, which may move the storage.
  std::uint8_t* slots = buffer_.data() + slot_table_start_;
  for (std::uint32_t i = 0; i < slot_count; ++i) {
    // An offset of all ones is kAbsentOffset, so a slot that is never written reads back as an
    // absent field.
    std::memset(slots + std::size_t{i} * 8, 0xFF, 4);
    std::memset(slots + std::size_t{i} * 8 + 4, 0, 4);
  }
  payload_start_ = buffer_.size();
}

MessageWriter::~MessageWriter() {
  // If the buffer is already shorter than the message start, resizing would add zero bytes instead
  // of removing any.
  if (!finished_ && buffer_.size() >= message_start_) buffer_.resize(message_start_);
}

MessageWriter begin_enum_message(Buffer& buffer, std::uint32_t variant, std::uint32_t slot_count) {
  const std::size_t start = buffer.size();
  push_u32(buffer, variant);
  // The writer cannot be copied, so it is constructed directly in the caller's object and its
  // truncating destructor runs once, at the end of the caller's scope.
  return MessageWriter(buffer, start, slot_count);
}

Result<std::uint32_t, EncodeError> MessageWriter::payload_offset(std::string_view context) const {
  // A buffer cut back into the slot table would make the subtraction below wrap to a huge offset.
  if (buffer_.size() < payload_start_) return fail(EncodeError(BufferShrank{context}));
  const std::size_t offset = buffer_.size() - payload_start_;
  if (offset > 0xFFFFFFFFull) return fail(EncodeError(OffsetOverflow{context}));
  return static_cast<std::uint32_t>(offset);
}

EncodeStatus MessageWriter::write_slot(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
  // Makes sure the whole table still lies inside the buffer before the raw copies below write into
  // it.
  if (payload_start_ < slot_table_start_ || payload_start_ > buffer_.size()) {
    return fail(EncodeError(BufferShrank{"message slot table"}));
  }
  // A slot past the table would overwrite payload bytes.
  if (index >= slot_count_) return fail(EncodeError(FieldIndexOutOfBounds{index, slot_count_}));
  std::uint8_t* slot = buffer_.data() + slot_table_start_ + std::size_t{index} * 8;
  std::memcpy(slot, &offset, 4);
  std::memcpy(slot + 4, &length, 4);
  return {};
}

EncodeStatus MessageWriter::finish() {
  auto offset = payload_offset("message payload");
  if (!offset) return fail(std::move(offset).error());
  // Set only on success: after an error the flag stays false and the destructor still truncates
  // the message.
  finished_ = true;
  return {};
}

std::uint32_t MessageView::enum_variant_index() const {
  assert(variant.has_value() && "enum views always carry a variant index");
  // The assert disappears in builds with NDEBUG; this stops those too, before an empty optional is
  // read.
  if (!variant) std::abort();
  return *variant;
}

Result<MessageView, DecodeError> open_struct_view(Bytes bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 4) return fail(DecodeError(TooShort{"codec struct message", 4, size}));
  const std::uint32_t n = load_u32(bytes.data());
  // Computed in 64 bits so a large count cannot wrap to a small size. Two slots need 4 + 16 = 20
  // bytes, which is also where the payload starts.
  const std::uint64_t needed = 4 + 8 * std::uint64_t{n};
  if (size < needed) return fail(DecodeError(TooShort{"struct slot table", needed, size}));
  return MessageView{std::nullopt, bytes, static_cast<std::size_t>(needed), 4, n};
}

Result<MessageView, DecodeError> open_enum_view(Bytes bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 8) return fail(DecodeError(TooShort{"codec enum message", 8, size}));
  const std::uint32_t n = load_u32(bytes.data() + 4);
  const std::uint64_t needed = 8 + 8 * std::uint64_t{n};
  if (size < needed) return fail(DecodeError(TooShort{"enum slot table", needed, size}));
  // The variant index is handed on as read; whether it names a known variant is not decided here.
  return MessageView{load_u32(bytes.data()), bytes, static_cast<std::size_t>(needed), 8, n};
}

// Bounds the slot by the message's bytes, not by slot_count, so an index past the table could read
// payload as a slot. field_slice compares the index with slot_count first.
Result<Slot, DecodeError> read_slot(const MessageView& view, std::uint32_t index) {
  const std::uint64_t size = view.bytes.size();
  // 64-bit arithmetic: slot_table_start is 4 or 8, so this cannot overflow.
  const std::uint64_t p = view.slot_table_start + 8 * std::uint64_t{index};
  // Must come before the next test, whose subtraction would wrap if p lay past the end.
  if (size < p) return fail(DecodeError(FieldOutOfBounds{"u32 offset"}));
  if (size - p < 8) return fail(DecodeError(FieldOutOfBounds{"u32 slice"}));
  const std::uint8_t* slot = view.bytes.data() + p;
  return Slot{load_u32(slot), load_u32(slot + 4)};
}

Result<std::optional<Bytes>, DecodeError> field_slice(const MessageView& view, std::uint32_t index) {
  if (index >= view.slot_count) return std::optional<Bytes>{};
  auto slot = read_slot(view, index);
  if (!slot) return fail(std::move(slot).error());
  if (slot->offset == kAbsentOffset) return std::optional<Bytes>{};
  // With the payload at 20, a slot of offset 3 and length 5 covers bytes 23 up to 28. A present
  // field of length 0 gives an empty span, which stays distinct from an absent one.
  const std::uint64_t start = view.payload_start + std::uint64_t{slot->offset};
  const std::uint64_t end = start + slot->length;
  if (end > view.bytes.size()) return fail(DecodeError(FieldOutOfBounds{"field slice"}));
  return std::optional<Bytes>{view.bytes.subspan(start, end - start)};
}

Result<Bytes, DecodeError> required_field_slice(const MessageView& view, const FieldContext& context) {
  auto slice = field_slice(view, context.wire_index);
  if (!slice) return fail(std::move(slice).error());
  if (!*slice) {
    return fail(DecodeError(MissingField{context.type_name, context.field_name, context.wire_index}));
  }
  return **slice;
}

Result<VersionedBody, DecodeError> split_version_byte(Bytes payload) {
  if (payload.empty()) return fail(DecodeError(MissingVersion{}));
  // A payload of just the version byte gives an empty body, not an error.
  return VersionedBody{payload[0], payload.subspan(1)};
}

Result<Bytes, DecodeError> check_codec_version(std::uint8_t version, Bytes body) {
  if (version == kCodecVersion) return body;
  if (version > kCodecVersion) return fail(DecodeError(UnsupportedVersion{version}));
  // Names the next version up as the migration target, not the current one, so the error describes
  // a single step.
  return fail(DecodeError(MigrationRequired{version, static_cast<std::uint8_t>(version + 1)}));
}

}  // namespace ze::codec
