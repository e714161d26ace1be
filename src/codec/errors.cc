/*
 * Turns decode and encode failures into text and builds the path that locates a decode failure.
 * Each failure has two forms: a readable sentence and a debug form that names the variant and its
 * fields. Code that unwinds from a failed decode calls `at` once per level, innermost level first,
 * and the text methods then read the finished path without changing the error. The error chain
 * functions sit on top: they start from the readable form and append whatever cause the failure
 * has. The equality operators of both error classes compare these texts, so a wording change here
 * can change which errors count as equal.
 */
#include "codec/errors.h"
#include "support/overloaded.h"

#include <type_traits>

namespace ze::codec {
namespace {


// Widens every integer field to 64 bits first, so one-byte versions and bool bytes print as
// decimal digits through the same path as sizes.
std::string num(std::uint64_t v) { return std::to_string(v); }
// A string_view cannot be joined to a std::string with + before C++26, hence the copy.
std::string str(std::string_view s) { return std::string(s); }
// Adds the quotes only; a quote or backslash inside `s` is copied through unescaped.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The readable sentence for a failure alone, without its path. There is no catch-all handler, so a
// new alternative in DecodeFailure stops compiling until it gets one here and in failure_debug.
// std::visit needs one return type from all handlers, which is why the constant texts are wrapped
// in std::string.
std::string failure_display(const DecodeFailure& failure) {
  return std::visit(
      Overloaded{
          [](const MissingVersion&) { return std::string("codec message is empty — no version byte"); },
          [](const UnsupportedVersion& e) {
            return "unsupported codec version " + num(e.version) + " (current: " + num(kCodecVersion) + ")";
          },
          [](const MigrationRequired& e) {
            return "no migrator registered for codec version " + num(e.from) + " → " + num(e.to);
          },
          [](const UnknownVariant& e) { return "unknown variant index " + num(e.index) + " for " + str(e.type_name); },
          [](const MissingField& e) {
            // The number in parentheses is the field's index, as in "missing field port (2) for
            // T".
            return "missing field " + str(e.field_name) + " (" + num(e.index) + ") for " + str(e.type_name);
          },
          [](const TooShort& e) {
            return str(e.context) + " too short: needed " + num(e.needed) + " bytes, got " + num(e.actual);
          },
          [](const FieldOutOfBounds& e) { return str(e.context) + " is out of bounds"; },
          [](const InvalidUtf8& e) { return str(e.context) + " is not valid UTF-8"; },
          [](const InvalidUrl&) { return std::string("invalid URL"); },
          [](const InvalidBool& e) { return "invalid bool discriminant: " + num(e.byte); },
          [](const InvalidArraySize& e) {
            return str(e.context) + ": expected " + num(e.expected) + " bytes, got " + num(e.actual);
          },
          [](const InvalidListPayloadSize& e) {
            // Both numbers are byte counts: a 20-byte payload of 8-byte items is reported, since
            // 20 leaves a remainder of 4.
            return "fixed-size list payload length " + num(e.actual) + " is not divisible by item size " +
                   num(e.item_size);
          },
          [](const InvalidUuidSize& e) { return "UUID must be 16 bytes, got " + num(e.actual); },
          [](const NotMonotonic& e) { return str(e.context) + " offsets are not monotonic"; },
          [](const Allocation& e) {
            return str(e.context) + " allocation failed for " + num(e.item_count) + " items";
          },
          [](const NestingDepthBudgetExceeded& e) {
            // `attempted` is the level that was refused, one past the current depth: with a
            // maximum of 512 the text says 513.
            return "decode nesting depth budget exceeded: maximum " + num(e.max) + ", attempted depth " +
                   num(e.attempted);
          },
          [](const CollectionItemBudgetExceeded& e) {
            // `attempted` is the running total plus the refused charge, not the charge alone: 90
            // items held and 20 more against a maximum of 100 reads 110.
            return "decode collection item budget exceeded: maximum " + num(e.max) + ", attempted total " +
                   num(e.attempted);
          },
          [](const OwnedAllocationBudgetExceeded& e) {
            return "decode owned allocation budget exceeded: maximum " + num(e.max) + " bytes, attempted total " +
                   num(e.attempted) + " bytes";
          },
      },
      failure);
}

// The cause of a bare failure, when it has one.
std::optional<std::string> failure_source(const DecodeFailure& failure) {
  // The cause is kept out of the readable sentence, so a caller that wants it must go through
  // display_error_chain.
  if (auto* e = std::get_if<InvalidUtf8>(&failure)) return e->source.to_string();
  if (auto* e = std::get_if<InvalidUrl>(&failure)) return std::string(url::to_string(e->source));
  // Allocation stores no underlying error, so its cause is a fixed text.
  if (std::holds_alternative<Allocation>(failure)) return std::string("memory allocation failed");
  return std::nullopt;
}

// Must print every field of every alternative: DecodeError equality sees only text, so a field
// left out here and in the readable form would make differing errors equal.
std::string failure_debug(const DecodeFailure& failure) {
  return std::visit(
      Overloaded{
          [](const MissingVersion&) { return std::string("MissingVersion"); },
          [](const UnsupportedVersion& e) { return "UnsupportedVersion { version: " + num(e.version) + " }"; },
          [](const MigrationRequired& e) {
            return "MigrationRequired { from: " + num(e.from) + ", to: " + num(e.to) + " }";
          },
          [](const UnknownVariant& e) {
            return "UnknownVariant { type_name: " + quoted(e.type_name) + ", index: " + num(e.index) + " }";
          },
          [](const MissingField& e) {
            return "MissingField { type_name: " + quoted(e.type_name) + ", field_name: " + quoted(e.field_name) +
                   ", index: " + num(e.index) + " }";
          },
          [](const TooShort& e) {
            return "TooShort { context: " + quoted(e.context) + ", needed: " + num(e.needed) +
                   ", actual: " + num(e.actual) + " }";
          },
          [](const FieldOutOfBounds& e) { return "FieldOutOfBounds { context: " + quoted(e.context) + " }"; },
          [](const InvalidUtf8& e) {
            // The parentheses around the conditional are needed, because + binds tighter than ?:
            // and would otherwise pull the whole text before it into the condition.
            return "InvalidUtf8 { context: " + quoted(e.context) + ", source: Utf8Error { valid_up_to: " +
                   num(e.source.valid_up_to) + ", error_len: " +
                   (e.source.error_len ? "Some(" + num(*e.source.error_len) + ")" : std::string("None")) + " } }";
          },
          [](const InvalidUrl& e) { return "InvalidUrl { source: " + quoted(url::to_string(e.source)) + " }"; },
          [](const InvalidBool& e) { return "InvalidBool { byte: " + num(e.byte) + " }"; },
          [](const InvalidArraySize& e) {
            return "InvalidArraySize { context: " + quoted(e.context) + ", expected: " + num(e.expected) +
                   ", actual: " + num(e.actual) + " }";
          },
          [](const InvalidListPayloadSize& e) {
            return "InvalidListPayloadSize { item_size: " + num(e.item_size) + ", actual: " + num(e.actual) + " }";
          },
          [](const InvalidUuidSize& e) { return "InvalidUuidSize { actual: " + num(e.actual) + " }"; },
          [](const NotMonotonic& e) { return "NotMonotonic { context: " + quoted(e.context) + " }"; },
          [](const Allocation& e) {
            return "Allocation { context: " + quoted(e.context) + ", item_count: " + num(e.item_count) + " }";
          },
          [](const NestingDepthBudgetExceeded& e) {
            return "NestingDepthBudgetExceeded { max: " + num(e.max) + ", attempted: " + num(e.attempted) + " }";
          },
          [](const CollectionItemBudgetExceeded& e) {
            return "CollectionItemBudgetExceeded { max: " + num(e.max) + ", attempted: " + num(e.attempted) + " }";
          },
          [](const OwnedAllocationBudgetExceeded& e) {
            return "OwnedAllocationBudgetExceeded { max: " + num(e.max) + ", attempted: " + num(e.attempted) +
                   " }";
          },
      },
      failure);
}

// Unlike the readable path, this form includes the wire indices, so two paths with the same names
// but different indices still compare unequal.
std::string segment_debug(const PathSegment& segment) {
  return std::visit(
      Overloaded{
          [](const TypeSegment& s) { return "Type { name: " + quoted(s.name) + " }"; },
          [](const FieldSegment& s) {
            return "Field { name: " + quoted(s.name) + ", wire_index: " + num(s.wire_index) + " }";
          },
          [](const VariantSegment& s) {
            return "Variant { name: " + quoted(s.name) + ", wire_index: " + num(s.wire_index) + " }";
          },
          [](const ListIndexSegment& s) { return "ListIndex { index: " + num(s.index) + " }"; },
      },
      segment);
}

}  // namespace

// Joins the segments outermost first, each kind bringing its own separator. Type Success, field
// vms, list index 3, field name gives "Success.vms[3].name".
std::string DecodePath::to_string() const {
  std::string out;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    std::visit(Overloaded{
                   [&](const TypeSegment& s) { out += s.name; },
                   [&](const FieldSegment& s) {
                     // A path that starts with a field has nothing to be separated from, so it
                     // gets no leading dot.
                     if (k != 0) out += '.';
                     out += s.name;
                   },
                   [&](const VariantSegment& s) {
                     // Added even in first position, so a path that begins with a variant starts
                     // with "::".
                     out += "::";
                     out += s.name;
                   },
                   [&](const ListIndexSegment& s) { out += "[" + num(s.index) + "]"; },
               },
               segments[k]);
  }
  return out;
}

// unique_ptr cannot be copied, so the path is cloned by hand. A null path stays null, which keeps
// a bare failure bare in the copy.
DecodeError::DecodeError(const DecodeError& other)
    : failure_(other.failure_),
      path_(other.path_ ? std::make_unique<DecodePath>(*other.path_) : nullptr) {}

DecodeError& DecodeError::operator=(const DecodeError& other) {
  // The copy is made in full before anything is replaced, so an exception while cloning leaves
  // this error as it was. Assigning the temporary picks the move assignment, so this operator does
  // not call itself.
  if (this != &other) *this = DecodeError(other);
  return *this;
}

// Callable only on an rvalue, and returns a reference to the same object: the caller must move the
// result into a value before a temporary error ends its life.
DecodeError&& DecodeError::at(PathSegment segment) && {
  // The path is allocated at the first segment, and from then on has_path() is true.
  if (!path_) path_ = std::make_unique<DecodePath>();
  // Errors unwind innermost first, so each new segment goes in front.
  path_->segments.insert(path_->segments.begin(), segment);
  return std::move(*this);
}

std::string DecodeError::failure_text() const { return failure_display(failure_); }

std::string DecodeError::to_string() const {
  if (!path_) return failure_display(failure_);
  return path_->to_string() + ": " + failure_display(failure_);
}

std::string DecodeError::debug_string() const {
  if (!path_) return failure_debug(failure_);
  std::string segments;
  for (const auto& s : path_->segments) {
    // Works as the "not first" test because the debug text of a segment is never empty.
    if (!segments.empty()) segments += ", ";
    segments += segment_debug(s);
  }
  return "AtPath { path: DecodePath { segments: [" + segments + "] }, source: " + failure_debug(failure_) + " }";
}

std::string EncodeError::to_string() const {
  return std::visit(
      Overloaded{
          [](const FieldIndexOutOfBounds& e) {
            return "field index " + num(e.index) + " is outside the reserved table of " + num(e.slot_count) +
                   " wire slots";
          },
          [](const BufferShrank& e) { return str(e.context) + " truncated the codec output buffer while encoding"; },
          [](const OffsetOverflow& e) { return str(e.context) + " does not fit in the wire integer width"; },
          [](const InvalidFixedSizeField& e) {
            return str(e.context) + ": expected " + num(e.expected) + " bytes, encoded " + num(e.actual);
          },
      },
      failure_);
}

std::string EncodeError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const FieldIndexOutOfBounds& e) {
            return "FieldIndexOutOfBounds { index: " + num(e.index) + ", slot_count: " + num(e.slot_count) + " }";
          },
          [](const BufferShrank& e) { return "BufferShrank { context: " + quoted(e.context) + " }"; },
          [](const OffsetOverflow& e) {
            // The failure holds only its context, so the source shown is a constant and tells
            // nothing about the value that did not fit.
            return "OffsetOverflow { context: " + quoted(e.context) + ", source: TryFromIntError(()) }";
          },
          [](const InvalidFixedSizeField& e) {
            return "InvalidFixedSizeField { context: " + quoted(e.context) + ", expected: " + num(e.expected) +
                   ", actual: " + num(e.actual) + " }";
          },
      },
      failure_);
}

// A UUID of 4 bytes at field id of T gives "T.id: UUID must be 16 bytes, got 4: UUID must be 16
// bytes, got 4". Without a path the sentence appears once.
std::string display_error_chain(const DecodeError& error) {
  std::string text = error.to_string();
  if (error.has_path()) text += ": " + error.failure_text();
  // The deeper cause comes last, after any repeated failure text; most failures have none and add
  // nothing.
  if (auto source = failure_source(error.failure())) text += ": " + *source;
  return text;
}

std::string display_error_chain(const EncodeError& error) {
  std::string text = error.to_string();
  // OffsetOverflow is the one encode failure given a cause; the others end with their own
  // sentence.
  if (error.as<OffsetOverflow>()) text += ": out of range integral type conversion attempted";
  return text;
}

}  // namespace ze::codec
