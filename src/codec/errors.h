// The codec's error vocabulary and its resource accounting.
//
// Errors are plain values. A decode error carries the path at which it
// failed (`Success.vms[3].name`); the path is built only while a failure
// unwinds, so decoding that succeeds never allocates for it. All texts are
// static: only the path of an error owns memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"
#include "support/saturating.h"
#include "support/url.h"
#include "support/utf8.h"

namespace ze::codec {

inline constexpr std::uint8_t kCodecVersion = 2;

// ---- Decode errors --------------------------------------------------------

struct MissingVersion {};
struct UnsupportedVersion {
  std::uint8_t version;
};
struct MigrationRequired {
  std::uint8_t from;
  std::uint8_t to;
};
struct UnknownVariant {
  std::string_view type_name;
  std::uint32_t index;
};
struct MissingField {
  std::string_view type_name;
  std::string_view field_name;
  std::uint32_t index;
};
struct TooShort {
  std::string_view context;
  std::uint64_t needed;
  std::uint64_t actual;
};
struct FieldOutOfBounds {
  std::string_view context;
};
struct InvalidUtf8 {
  std::string_view context;
  Utf8Error source;
};
struct InvalidUrl {
  url::ParseError source;
};
struct InvalidBool {
  std::uint8_t byte;
};
struct InvalidArraySize {
  std::string_view context;
  std::uint64_t expected;
  std::uint64_t actual;
};
struct InvalidListPayloadSize {
  std::uint64_t item_size;
  std::uint64_t actual;
};
struct InvalidUuidSize {
  std::uint64_t actual;
};
struct NotMonotonic {
  std::string_view context;
};
struct Allocation {
  std::string_view context;
  std::uint64_t item_count;
};
struct NestingDepthBudgetExceeded {
  std::uint64_t max;
  std::uint64_t attempted;
};
struct CollectionItemBudgetExceeded {
  std::uint64_t max;
  std::uint64_t attempted;
};
struct OwnedAllocationBudgetExceeded {
  std::uint64_t max;
  std::uint64_t attempted;
};

// Every failure a decode can report, apart from the path that locates it.
using DecodeFailure =
    std::variant<MissingVersion, UnsupportedVersion, MigrationRequired, UnknownVariant,
                 MissingField, TooShort, FieldOutOfBounds, InvalidUtf8, InvalidUrl, InvalidBool,
                 InvalidArraySize, InvalidListPayloadSize, InvalidUuidSize, NotMonotonic,
                 Allocation, NestingDepthBudgetExceeded, CollectionItemBudgetExceeded,
                 OwnedAllocationBudgetExceeded>;

// One step of a decode path. Names point at static text (schema names and
// full type names live as long as the program).
struct TypeSegment {
  std::string_view name;
};
struct FieldSegment {
  std::string_view name;
  std::uint32_t wire_index;
};
struct VariantSegment {
  std::string_view name;
  std::uint32_t wire_index;
};
struct ListIndexSegment {
  std::uint64_t index;
};
using PathSegment = std::variant<TypeSegment, FieldSegment, VariantSegment, ListIndexSegment>;

// Segments outermost first.
struct DecodePath {
  std::vector<PathSegment> segments;

  // "T::Running.config[2].port"; wire indices never appear.
  std::string to_string() const;
};

// A failed decode. Either a bare failure, or `AtPath`: the failure together
// with the path at which it happened (the failure is then the error's
// source). Copies are deep, so an error can be handed to several waiters.
class DecodeError {
 public:
  template <class F>
    requires std::is_constructible_v<DecodeFailure, F&&>
  DecodeError(F&& failure) : failure_(std::forward<F>(failure)) {}

  DecodeError(const DecodeError& other);
  DecodeError& operator=(const DecodeError& other);
  DecodeError(DecodeError&&) noexcept = default;
  DecodeError& operator=(DecodeError&&) noexcept = default;

  // The innermost failure (the source of an `AtPath` error).
  const DecodeFailure& failure() const { return failure_; }
  template <class F>
  const F* as() const {
    return std::get_if<F>(&failure_);
  }

  bool has_path() const { return path_ != nullptr; }
  // Null unless `has_path()`.
  const DecodePath* path() const { return path_.get(); }

  // Puts `segment` in front of the path, turning the error into `AtPath`.
  DecodeError&& at(PathSegment segment) &&;
  DecodeError&& at_type(std::string_view name) && { return std::move(*this).at(TypeSegment{name}); }
  DecodeError&& at_field(std::string_view name, std::uint32_t wire_index) && {
    return std::move(*this).at(FieldSegment{name, wire_index});
  }
  DecodeError&& at_variant(std::string_view name, std::uint32_t wire_index) && {
    return std::move(*this).at(VariantSegment{name, wire_index});
  }
  DecodeError&& at_list_index(std::uint64_t index) && {
    return std::move(*this).at(ListIndexSegment{index});
  }

  // The display text: the failure's, preceded by "{path}: " for `AtPath`.
  std::string to_string() const;
  // The failure's display text alone.
  std::string failure_text() const;
  // The variant and its fields: `AtPath { path: ..., source: TooShort {...} }`.
  std::string debug_string() const;

  friend bool operator==(const DecodeError& a, const DecodeError& b) {
    return a.to_string() == b.to_string() && a.debug_string() == b.debug_string();
  }

 private:
  DecodeFailure failure_;
  std::unique_ptr<DecodePath> path_;
};

// ---- Encode errors --------------------------------------------------------

struct FieldIndexOutOfBounds {
  std::uint32_t index;
  std::uint32_t slot_count;
};
struct BufferShrank {
  std::string_view context;
};
// Its source is the failed integer conversion.
struct OffsetOverflow {
  std::string_view context;
};
struct InvalidFixedSizeField {
  std::string_view context;
  std::uint64_t expected;
  std::uint64_t actual;
};

class EncodeError {
 public:
  using Failure =
      std::variant<FieldIndexOutOfBounds, BufferShrank, OffsetOverflow, InvalidFixedSizeField>;

  template <class F>
    requires std::is_constructible_v<Failure, F&&>
  EncodeError(F&& failure) : failure_(std::forward<F>(failure)) {}

  const Failure& failure() const { return failure_; }
  template <class F>
  const F* as() const {
    return std::get_if<F>(&failure_);
  }
  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const EncodeError& a, const EncodeError& b) {
    return a.debug_string() == b.debug_string();
  }

 private:
  Failure failure_;
};

using DecodeStatus = Result<void, DecodeError>;
using EncodeStatus = Result<void, EncodeError>;

// The text of an error followed by each of its causes, ": " between them.
// An `AtPath` error's display already ends with its source's text, and the
// source is listed again as the first cause.
std::string display_error_chain(const DecodeError& error);
std::string display_error_chain(const EncodeError& error);

// ---- Budgets --------------------------------------------------------------

struct DecodeLimits {
  std::uint64_t max_depth;
  std::uint64_t max_collection_items;
  std::uint64_t max_owned_bytes;
};

inline constexpr std::uint64_t kUnlimited = 0xFFFFFFFFFFFFFFFFull;

// Every decode of peer data is bounded in depth, whatever else is
// unlimited: deep enough for any real span or key tree, shallow enough for a
// runtime thread's stack.
inline constexpr std::uint64_t kMaxNesting = 512;

// The running account of one top-level decode, owned by its caller and
// passed by reference to every decoder beneath it. Counters saturate.
struct DecodeBudget {
  explicit DecodeBudget(DecodeLimits limits)
      : max_depth(limits.max_depth),
        max_collection_items(limits.max_collection_items),
        max_owned_bytes(limits.max_owned_bytes) {}

  std::uint64_t max_depth;
  std::uint64_t max_collection_items;
  std::uint64_t max_owned_bytes;
  std::uint64_t depth = 0;
  std::uint64_t collection_items = 0;
  std::uint64_t owned_bytes = 0;
  bool track_depth = true;
  bool count_items = true;

  // No-op unless `count_items`; a failed charge leaves the counter as it was.
  DecodeStatus charge_items(std::uint64_t n) {
    if (!count_items) return {};
    const std::uint64_t attempted = saturating_add(collection_items, n);
    if (attempted > max_collection_items) {
      return fail(DecodeError(CollectionItemBudgetExceeded{max_collection_items, attempted}));
    }
    collection_items = attempted;
    return {};
  }

  // Owned bytes are charged whatever the flags say.
  DecodeStatus charge_owned_bytes(std::uint64_t n) {
    const std::uint64_t attempted = saturating_add(owned_bytes, n);
    if (attempted > max_owned_bytes) {
      return fail(DecodeError(OwnedAllocationBudgetExceeded{max_owned_bytes, attempted}));
    }
    owned_bytes = attempted;
    return {};
  }
};

// The depth guard: every struct, enum, list and byte-vector value costs one
// level. Past `max_depth` the inner decode does not run; the depth is the
// same afterwards whatever the outcome.
template <class F>
DecodeStatus decode_nested(DecodeBudget& budget, F&& inner) {
  if (!budget.track_depth) return inner();
  const std::uint64_t attempted = saturating_add(budget.depth, 1);
  if (attempted > budget.max_depth) {
    return fail(DecodeError(NestingDepthBudgetExceeded{budget.max_depth, attempted}));
  }
  budget.depth = attempted;
  DecodeStatus status = inner();
  budget.depth = attempted - 1;
  return status;
}

}  // namespace ze::codec
