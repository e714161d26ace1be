// Message types declared once: a plain C++ type plus one constexpr schema,
// from which one generic encoder and decoder follow.
//
//   struct Region {
//     std::string id;
//     std::optional<std::string> display_name;
//   };
//   constexpr auto schema_of(codec::Tag<Region>) {
//     return codec::message<Region>("ze_rpc::Region",
//         codec::field<0>("id", &Region::id),
//         codec::field<1>("display_name", &Region::display_name));
//   }
//
// `schema_of` is found by argument-dependent lookup in the type's own
// namespace. A field is required, optional (its member is std::optional) or
// defaulted (`codec::defaulted`: an absent slot reads as the default).
// Enums with data are std::variant of one struct per variant
// (`codec::enumeration` + `codec::variant`); an open one also holds
// `codec::Unknown`. Fieldless enums are `enum class E : std::uint32_t` whose
// values are their wire indices (`codec::unit_enum` + `codec::unit`); an
// open one keeps an unknown index as the value E(index).
//
// The engine owns budgets and error paths; schemas hold names, indices and
// member pointers only, so they can also be walked at run time (schema
// descriptions, schema_json.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "codec/lists.h"
#include "codec/region_slug.h"
#include "codec/values.h"

namespace ze::codec {

template <class T>
struct Tag {
  using type = T;
};

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class Openness : std::uint8_t { strict, open };
inline constexpr Openness kStrict = Openness::strict;
inline constexpr Openness kOpen = Openness::open;

// The value an open enum decodes an unknown variant index to.
struct Unknown {
  std::uint32_t index = 0;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A defaulted field without an explicit default reads as a value-initialised
// member: empty text or list, false, 0, or an enum's wire index 0 variant.
struct ValueInit {};

// ---- Declarations -----------------------------------------------------------

template <std::uint32_t I, Presence P, class C, class M, class D = ValueInit>
struct Field {
  static constexpr std::uint32_t kIndex = I;
  static constexpr Presence kPresence = P;
  using Owner = C;
  using Member = M;
  // The value type the slot holds: the member, or what its optional holds.
  using Value = typename std::conditional_t<P == Presence::optional, M, std::optional<M>>::value_type;
  using Default = D;

  std::string_view name;
  M C::*member;
  D default_value;
};

template <std::uint32_t I, class C, class M>
constexpr auto field(std::string_view name, M C::*member) {
  constexpr Presence p = IsOptional<M>::value ? Presence::optional : Presence::required;
  return Field<I, p, C, M>{name, member, {}};
}

template <std::uint32_t I, class C, class M>
constexpr auto defaulted(std::string_view name, M C::*member) {
  static_assert(!IsOptional<M>::value, "a defaulted field has no absent state");
  return Field<I, Presence::defaulted, C, M>{name, member, {}};
}

template <std::uint32_t I, class C, class M, class D>
constexpr auto defaulted(std::string_view name, M C::*member, D value) {
  static_assert(!IsOptional<M>::value, "a defaulted field has no absent state");
  return Field<I, Presence::defaulted, C, M, D>{name, member, value};
}

// The short name errors report: the declared name without its module path
// ("ze_rpc::ops::vm::get::Success" reports "Success").
constexpr std::string_view short_name_of(std::string_view full_name) {
  const std::size_t generic = full_name.find('<');
  const std::string_view head = full_name.substr(0, generic);
  const std::size_t colon = head.rfind("::");
  return colon == std::string_view::npos ? full_name : full_name.substr(colon + 2);
}

enum class StructShape : std::uint8_t {
  fields,
  unit,   // no fields; a present slot 0 is an error
  empty,  // no fields; every slot is ignored
};

template <class T, class... F>
struct StructSchema {
  using Type = T;
  std::string_view full_name;
  std::string_view name;
  StructShape shape;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr auto message(std::string_view full_name, F... fields) {
  static_assert((std::is_base_of_v<typename F::Owner, T> && ...), "fields must belong to the type");
  return StructSchema<T, F...>{full_name, short_name_of(full_name), StructShape::fields, {fields...}};
}
template <class T>
constexpr auto unit_message(std::string_view full_name) {
  return StructSchema<T>{full_name, short_name_of(full_name), StructShape::unit, {}};
}
template <class T>
constexpr auto empty_message(std::string_view full_name) {
  return StructSchema<T>{full_name, short_name_of(full_name), StructShape::empty, {}};
}

// One variant of an enum with data; `A` is the variant's struct, `fields`
// its members. A newtype variant is a variant with one field at wire index 0
// named after the variant.
template <std::uint32_t I, class A, class... F>
struct Variant {
  static constexpr std::uint32_t kIndex = I;
  using Alternative = A;
  std::string_view name;
  std::tuple<F...> fields;
};

template <std::uint32_t I, class A, class... F>
constexpr auto variant(std::string_view name, F... fields) {
  return Variant<I, A, F...>{name, {fields...}};
}

template <class T, class... V>
struct EnumSchema {
  using Type = T;
  std::string_view full_name;
  std::string_view name;
  Openness openness;
  std::tuple<V...> variants;
};

template <class T, class... V>
constexpr auto enumeration(std::string_view full_name, Openness openness, V... variants) {
  return EnumSchema<T, V...>{full_name, short_name_of(full_name), openness, {variants...}};
}

template <auto E>
struct UnitValue {
  static constexpr std::uint32_t kIndex = static_cast<std::uint32_t>(E);
  std::string_view name;
};

template <auto E>
constexpr auto unit(std::string_view name) {
  static_assert(std::is_same_v<std::underlying_type_t<decltype(E)>, std::uint32_t>,
                "a fieldless enum's values are its wire indices");
  return UnitValue<E>{name};
}

template <class T, class... U>
struct UnitEnumSchema {
  using Type = T;
  std::string_view full_name;
  std::string_view name;
  Openness openness;
  std::tuple<U...> values;

  // Whether `value` is one of the declared values (an open enum may hold any
  // other index).
  constexpr bool is_known(T value) const {
    return ((static_cast<std::uint32_t>(value) == U::kIndex) || ...);
  }
  // The declared name of `value`, or empty for an unknown index.
  constexpr std::string_view name_of(T value) const {
    std::string_view found;
    std::apply(
        [&](const U&... u) {
          (void)((static_cast<std::uint32_t>(value) == U::kIndex ? (found = u.name, true) : false) || ...);
        },
        values);
    return found;
  }
};

template <class T, class... U>
constexpr auto unit_enum(std::string_view full_name, Openness openness, U... values) {
  return UnitEnumSchema<T, U...>{full_name, short_name_of(full_name), openness, {values...}};
}

// ---- Lookup -----------------------------------------------------------------

template <class T>
concept Described = requires { schema_of(Tag<T>{}); };

template <class T>
inline constexpr auto kSchemaOf = schema_of(Tag<T>{});

template <class S>
struct SchemaKind;
template <class T, class... F>
struct SchemaKind<StructSchema<T, F...>> {
  static constexpr bool kStruct = true, kEnum = false, kUnitEnum = false;
};
template <class T, class... V>
struct SchemaKind<EnumSchema<T, V...>> {
  static constexpr bool kStruct = false, kEnum = true, kUnitEnum = false;
};
template <class T, class... U>
struct SchemaKind<UnitEnumSchema<T, U...>> {
  static constexpr bool kStruct = false, kEnum = false, kUnitEnum = true;
};

template <class T>
using KindOf = SchemaKind<std::remove_cvref_t<decltype(kSchemaOf<T>)>>;

template <class T>
constexpr std::string_view full_name_of() {
  return kSchemaOf<T>.full_name;
}

// ---- The engine -------------------------------------------------------------

namespace detail {

template <class V>
DecodeStatus decode_value(Bytes bytes, DecodeBudget& budget, V& out) {
  if constexpr (ValueCodec<V>::kGuarded) {
    return decode_nested(budget, [&] { return ValueCodec<V>::decode(bytes, budget, out); });
  } else {
    return ValueCodec<V>::decode(bytes, budget, out);
  }
}

template <class F, class Owner>
DecodeStatus decode_one_field(const MessageView& view, DecodeBudget& budget, std::string_view type_name,
                              const F& f, Owner& out) {
  using V = typename F::Value;
  auto& member = out.*(f.member);
  if constexpr (F::kPresence == Presence::required) {
    auto slice = required_field_slice(view, FieldContext{type_name, f.name, F::kIndex});
    if (!slice) return fail(std::move(slice).error().at_field(f.name, F::kIndex));
    if (auto decoded = decode_value<V>(*slice, budget, member); !decoded) {
      return fail(std::move(decoded).error().at_field(f.name, F::kIndex));
    }
    return {};
  } else {
    // An optional slot that reaches outside the message fails without the
    // field's segment; an absent one touches neither the budget nor depth.
    auto slice = field_slice(view, F::kIndex);
    if (!slice) return fail(std::move(slice).error());
    if (!*slice) {
      if constexpr (F::kPresence == Presence::defaulted) {
        if constexpr (std::is_same_v<typename F::Default, ValueInit>) {
          member = typename F::Member{};
        } else {
          member = f.default_value;
        }
      } else {
        member.reset();
      }
      return {};
    }
    V* target;
    if constexpr (F::kPresence == Presence::optional) {
      target = &member.emplace();
    } else {
      target = &member;
    }
    if (auto decoded = decode_value<V>(**slice, budget, *target); !decoded) {
      return fail(std::move(decoded).error().at_field(f.name, F::kIndex));
    }
    return {};
  }
}

// Fields are decoded in declaration order; the first failure stops.
template <class Owner, class... F>
DecodeStatus decode_fields(const MessageView& view, DecodeBudget& budget, std::string_view type_name,
                           const std::tuple<F...>& fields, Owner& out) {
  DecodeStatus status;
  std::apply([&](const F&... f) { (void)((status = decode_one_field(view, budget, type_name, f, out)) && ...); },
             fields);
  return status;
}

template <class V>
EncodeStatus encode_field(MessageWriter& writer, std::uint32_t index, const V& value) {
  if (index >= writer.slot_count()) return fail(EncodeError(FieldIndexOutOfBounds{index, writer.slot_count()}));
  auto start = writer.payload_offset("message field start");
  if (!start) return fail(std::move(start).error());
  if (auto written = ValueCodec<V>::encode(writer.buffer(), value); !written) return written;
  auto end = writer.payload_offset("message field end");
  if (!end) return fail(std::move(end).error());
  if (*end < *start) return fail(EncodeError(BufferShrank{"message field"}));
  return writer.write_slot(index, *start, *end - *start);
}

template <class F, class Owner>
constexpr bool field_present(const F& f, const Owner& value) {
  if constexpr (F::kPresence == Presence::optional) {
    return (value.*(f.member)).has_value();
  } else {
    return true;
  }
}

// Writers put fields in ascending wire index, whatever the declaration
// order (which is the decoding order).
template <class... F>
constexpr std::array<std::size_t, sizeof...(F)> ascending_order() {
  std::array<std::uint32_t, sizeof...(F)> index{F::kIndex...};
  std::array<std::size_t, sizeof...(F)> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
  return order;
}

template <class Owner, class... F>
std::uint32_t slot_count_of(const std::tuple<F...>& fields, const Owner& value) {
  std::uint32_t n = 0;
  std::apply([&](const F&... f) { ((n = field_present(f, value) ? std::max(n, F::kIndex + 1) : n), ...); }, fields);
  return n;
}

template <class Owner, class... F>
EncodeStatus encode_fields(MessageWriter& writer, const std::tuple<F...>& fields, const Owner& value) {
  [[maybe_unused]] static constexpr auto kOrder = ascending_order<F...>();
  EncodeStatus status;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (void)((status = [&] {
              const auto& f = std::get<kOrder[K]>(fields);
              using FieldType = std::remove_cvref_t<decltype(f)>;
              if (!field_present(f, value)) return EncodeStatus{};
              if constexpr (FieldType::kPresence == Presence::optional) {
                return encode_field(writer, FieldType::kIndex, *(value.*(f.member)));
              } else {
                return encode_field(writer, FieldType::kIndex, value.*(f.member));
              }
            }()) &&
           ...);
  }(std::make_index_sequence<sizeof...(F)>{});
  if (!status) return status;
  return writer.finish();
}

template <class A, class... V>
constexpr std::size_t variant_position() {
  constexpr std::array<bool, sizeof...(V)> match{std::is_same_v<A, typename V::Alternative>...};
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (match[i]) return i;
  }
  return match.size();
}

template <class A, class Tuple>
struct VariantPositionIn;
template <class A, class... V>
struct VariantPositionIn<A, std::tuple<V...>> {
  static constexpr std::size_t value = variant_position<A, V...>();
};

template <class T, class... F>
DecodeStatus decode_struct(Bytes bytes, DecodeBudget& budget, T& out, const StructSchema<T, F...>& schema) {
  auto view = open_struct_view(bytes);
  if (!view) return fail(std::move(view).error());
  switch (schema.shape) {
    case StructShape::empty:
      return {};
    case StructShape::unit: {
      auto slot0 = field_slice(*view, 0);
      if (!slot0) return fail(std::move(slot0).error());
      if (*slot0) return fail(DecodeError(FieldOutOfBounds{"unit wire value contained fields"}));
      return {};
    }
    case StructShape::fields:
      break;
  }
  return decode_fields(*view, budget, schema.name, schema.fields, out);
}

template <class T, class... V>
DecodeStatus decode_enum(Bytes bytes, DecodeBudget& budget, T& out, const EnumSchema<T, V...>& schema) {
  auto view = open_enum_view(bytes);
  if (!view) return fail(std::move(view).error());
  const std::uint32_t index = view->enum_variant_index();
  bool found = false;
  DecodeStatus status;
  std::apply(
      [&](const V&... variant) {
        (void)((variant.kIndex == index
                    ? (found = true,
                       status = [&] {
                         using A = typename V::Alternative;
                         auto& alternative = out.template emplace<A>();
                         auto decoded = decode_fields(*view, budget, schema.name, variant.fields, alternative);
                         if (!decoded) return DecodeStatus(fail(std::move(decoded).error().at_variant(variant.name, index)));
                         return DecodeStatus{};
                       }(),
                       true)
                    : false) ||
               ...);
      },
      schema.variants);
  if (found) return status;
  if constexpr (requires { out.template emplace<Unknown>(Unknown{index}); }) {
    if (schema.openness == Openness::open) {
      out.template emplace<Unknown>(Unknown{index});
      return {};
    }
  }
  return fail(DecodeError(UnknownVariant{schema.name, index}));
}

template <class T, class... U>
DecodeStatus decode_unit_enum(Bytes bytes, T& out, const UnitEnumSchema<T, U...>& schema) {
  auto view = open_enum_view(bytes);
  if (!view) return fail(std::move(view).error());
  const T value = static_cast<T>(view->enum_variant_index());
  if (schema.openness == Openness::strict && !schema.is_known(value)) {
    return fail(DecodeError(UnknownVariant{schema.name, static_cast<std::uint32_t>(value)}));
  }
  out = value;
  return {};
}

template <class T, class... F>
EncodeStatus encode_struct(Buffer& buffer, const T& value, const StructSchema<T, F...>& schema) {
  MessageWriter writer = begin_struct_message(buffer, slot_count_of(schema.fields, value));
  return encode_fields(writer, schema.fields, value);
}

template <class T, class... V>
EncodeStatus encode_enum(Buffer& buffer, const T& value, const EnumSchema<T, V...>& schema) {
  return std::visit(
      [&](const auto& alternative) -> EncodeStatus {
        using A = std::remove_cvref_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, Unknown>) {
          // Written back as the bare index it was read with.
          MessageWriter writer = begin_enum_message(buffer, alternative.index, 0);
          return writer.finish();
        } else {
          constexpr std::size_t position = variant_position<A, V...>();
          static_assert(position < sizeof...(V), "every alternative needs a variant declaration");
          const auto& variant = std::get<position>(schema.variants);
          MessageWriter writer =
              begin_enum_message(buffer, variant.kIndex, slot_count_of(variant.fields, alternative));
          return encode_fields(writer, variant.fields, alternative);
        }
      },
      value);
}

}  // namespace detail

// The codec of every declared message type.
template <class T>
  requires Described<T>
struct ValueCodec<T> {
  static constexpr bool kGuarded = true;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t kMinWireSize = KindOf<T>::kStruct ? 4 : 8;

  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, T& out) {
    if constexpr (KindOf<T>::kStruct) {
      return detail::decode_struct(bytes, budget, out, kSchemaOf<T>);
    } else if constexpr (KindOf<T>::kEnum) {
      static_assert(kSchemaOf<T>.openness == Openness::strict ||
                        requires(T& value) { value.template emplace<Unknown>(); },
                    "an open enum must be able to hold codec::Unknown");
      return detail::decode_enum(bytes, budget, out, kSchemaOf<T>);
    } else {
      return detail::decode_unit_enum(bytes, out, kSchemaOf<T>);
    }
  }

  static EncodeStatus encode(Buffer& buffer, const T& value) {
    if constexpr (KindOf<T>::kStruct) {
      return detail::encode_struct(buffer, value, kSchemaOf<T>);
    } else if constexpr (KindOf<T>::kEnum) {
      return detail::encode_enum(buffer, value, kSchemaOf<T>);
    } else {
      MessageWriter writer = begin_enum_message(buffer, static_cast<std::uint32_t>(value), 0);
      return writer.finish();
    }
  }
};

// The declared name of a fieldless enum's value ("Running"), or empty when
// an open enum holds an unknown index.
template <class E>
  requires(Described<E> && KindOf<E>::kUnitEnum)
constexpr std::string_view variant_name(E value) {
  return kSchemaOf<E>.name_of(value);
}

}  // namespace ze::codec
