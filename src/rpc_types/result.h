// The reply of every operation: an enum message whose variant 0 ("Ok")
// holds the operation's success message in slot 0 and whose variant 1
// ("Err") holds the platform's `Error`.
//
// The envelope has its own rule rather than the derived enum one: a failure
// inside either side is reported under a Field segment ("Ok" or "Err"), and
// the whole-payload decode names the result type
// "core::result::Result<S, ze_rpc::error::Error>". Operations whose success
// carries nothing use `codec::Unit` as S, named "()".
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "codec/codec.h"
#include "rpc_types/error.h"

namespace ze::rpc {

// What one reply frame decodes to: the success value or the platform error.
template <class S>
using RpcResult = Result<S, error::Error>;

namespace detail {

template <class S>
constexpr std::string_view success_type_name() {
  if constexpr (std::is_same_v<S, codec::Unit>) {
    return "()";
  } else {
    return codec::full_name_of<S>();
  }
}

// The result type's full name, spelled once per success type at compile
// time; decode paths point at it for the life of the program.
template <class S>
struct ResultTypeName {
  static constexpr std::string_view kPrefix = "core::result::Result<";
  static constexpr std::string_view kSuffix = ", ze_rpc::error::Error>";
  static constexpr std::string_view kSuccess = success_type_name<S>();
  static constexpr auto kStorage = [] {
    std::array<char, kPrefix.size() + kSuccess.size() + kSuffix.size()> text{};
    auto at = std::copy(kPrefix.begin(), kPrefix.end(), text.begin());
    at = std::copy(kSuccess.begin(), kSuccess.end(), at);
    std::copy(kSuffix.begin(), kSuffix.end(), at);
    return text;
  }();
  static constexpr std::string_view kValue{kStorage.data(), kStorage.size()};
};

template <class V>
codec::DecodeStatus decode_side(const codec::MessageView& view, std::string_view side, codec::DecodeBudget& budget,
                                V& out) {
  auto slice = codec::required_field_slice(view, codec::FieldContext{"Result", side, 0});
  if (!slice) return fail(std::move(slice).error().at_field(side, 0));
  auto decoded = codec::decode_nested(budget, [&] { return codec::ValueCodec<V>::decode(*slice, budget, out); });
  if (!decoded) return fail(std::move(decoded).error().at_field(side, 0));
  return {};
}

}  // namespace detail

template <class S>
inline constexpr std::string_view kResultTypeName = detail::ResultTypeName<S>::kValue;

// Decodes one Result message (no version byte). Errors carry no Type
// segment; `decode_result` adds it.
template <class S>
Result<RpcResult<S>, codec::DecodeError> decode_reply(codec::Bytes message, codec::DecodeBudget& budget) {
  auto view = codec::open_enum_view(message);
  if (!view) return fail(std::move(view).error());
  switch (view->enum_variant_index()) {
    case 0: {
      S success{};
      if (auto status = detail::decode_side(*view, "Ok", budget, success); !status) {
        return fail(std::move(status).error());
      }
      return RpcResult<S>(std::move(success));
    }
    case 1: {
      error::Error err{};
      if (auto status = detail::decode_side(*view, "Err", budget, err); !status) {
        return fail(std::move(status).error());
      }
      return RpcResult<S>(fail(std::move(err)));
    }
    default:
      return fail(codec::DecodeError(codec::UnknownVariant{"Result", view->enum_variant_index()}));
  }
}

// A whole reply payload: version byte, then the Result message through its
// depth guard, with the limits of a peer's payload of its size. Failures of
// the message carry the result type's full name as their outermost segment.
template <class S>
Result<RpcResult<S>, codec::DecodeError> decode_result(codec::Bytes payload) {
  auto split = codec::split_version_byte(payload);
  if (!split) return fail(std::move(split).error());
  auto body = codec::check_codec_version(split->version, split->body);
  if (!body) return fail(std::move(body).error());
  codec::DecodeBudget budget(codec::peer_limits(payload.size()));
  std::optional<RpcResult<S>> value;
  auto status = codec::decode_nested(budget, [&]() -> codec::DecodeStatus {
    auto decoded = decode_reply<S>(*body, budget);
    if (!decoded) return fail(std::move(decoded).error());
    value.emplace(std::move(*decoded));
    return {};
  });
  if (!status) return fail(std::move(status).error().at_type(kResultTypeName<S>));
  return std::move(*value);
}

// Writes a reply payload (version byte included); for tests and the
// simulator's counterpart. On failure the buffer is as it was.
template <class S>
codec::EncodeStatus encode_result(const RpcResult<S>& result, codec::Buffer& buffer) {
  const std::size_t length = buffer.size();
  codec::push_codec_version(buffer);
  codec::EncodeStatus status = [&]() -> codec::EncodeStatus {
    codec::MessageWriter writer = codec::begin_enum_message(buffer, result ? 0 : 1, 1);
    codec::EncodeStatus side = result ? codec::detail::encode_field(writer, 0, *result)
                                      : codec::detail::encode_field(writer, 0, result.error());
    if (!side) return side;
    return writer.finish();
  }();
  if (!status && buffer.size() >= length) buffer.resize(length);
  return status;
}

}  // namespace ze::rpc
