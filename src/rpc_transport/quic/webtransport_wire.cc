/*
 * Converts between WebTransport session data and its bytes on the wire: error codes, the
 * bidirectional stream header, the session's close and datagrams. The functions keep no state;
 * only the capsule reader does, since a capsule may arrive split over several feeds. A CLOSE
 * capsule it yields still has to go through the close parser to give a code and reason.
 */
#include "rpc_transport/quic/webtransport_wire.h"

#include <algorithm>

#include "rpc_transport/quic/varint.h"

namespace ze::quic::wt {

std::uint64_t app_error_to_http(std::uint32_t n) {
  // Skips one HTTP code after every 30 application codes: 29 maps to offset 29, but 30 maps to
  // offset 31.
  return kFirstAppErrorCode + n + n / 0x1e;
}

std::optional<std::uint32_t> http_to_app_error(std::uint64_t code) {
  constexpr std::uint64_t kLast = kFirstAppErrorCode + 0xffffffffull + 0xffffffffull / 0x1e;
  if (code < kFirstAppErrorCode || code > kLast) return std::nullopt;
  // Without this, a skipped code would alias a real one: offsets 30 and 31 would both decode to
  // 30.
  if ((code - 0x21) % 0x1f == 0) return std::nullopt;  // GREASE
  const std::uint64_t shifted = code - kFirstAppErrorCode;
  return static_cast<std::uint32_t>(shifted - shifted / 0x1f);
}

std::vector<std::uint8_t> bidi_stream_header(std::uint64_t session_id) {
  std::vector<std::uint8_t> out(varint::size(kBidiSignal) + varint::size(session_id));
  // The inner write runs first and returns its length, which places the session id right behind
  // the signal.
  varint::write(session_id, out.data() + varint::write(kBidiSignal, out.data()));
  return out;
}

std::vector<std::uint8_t> close_session_frame(std::uint32_t code, std::string_view reason) {
  if (reason.size() > kMaxCloseReason) {
    std::size_t cut = kMaxCloseReason;
    // Back off over continuation bytes so the reason stays valid UTF-8.
    while (cut > 0 && (static_cast<std::uint8_t>(reason[cut]) & 0xc0) == 0x80) --cut;
    reason = reason.substr(0, cut);
  }
  std::vector<std::uint8_t> capsule;
  varint::append(capsule, kCapsuleCloseSession);
  varint::append(capsule, 4 + reason.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    capsule.push_back(static_cast<std::uint8_t>(code >> shift));
  }
  capsule.insert(capsule.end(), reason.begin(), reason.end());
  std::vector<std::uint8_t> out;
  h3::append_frame_header(out, h3::kFrameData, capsule.size());
  out.insert(out.end(), capsule.begin(), capsule.end());
  return out;
}

Result<CloseSession, h3::H3Error> parse_close_session(std::span<const std::uint8_t> value) {
  // The reason may be empty, but the four big-endian code bytes must be there.
  if (value.size() < 4 || value.size() > 4 + kMaxCloseReason) {
    return fail(h3::H3Error{h3::kMessageError, "malformed CLOSE_WEBTRANSPORT_SESSION capsule"});
  }
  CloseSession out;
  for (int i = 0; i < 4; ++i) out.code = (out.code << 8) | value[i];
  out.reason.assign(value.begin() + 4, value.end());
  return out;
}

Result<void, h3::H3Error> CapsuleReader::feed(std::span<const std::uint8_t> data,
                                              std::vector<Capsule>& out) {
  while (!data.empty()) {
    if (!in_value_) {
      const bool complete = header_.push(data.front());
      data = data.subspan(1);
      if (!complete) continue;
      type_ = header_.type;
      remaining_ = header_.length;
      keep_ = type_ == kCapsuleCloseSession || type_ == kCapsuleDrainSession;
      // Checked before any value byte is buffered, so a peer's declared length cannot grow value_
      // beyond this bound.
      if (keep_ && remaining_ > 4 + kMaxCloseReason) {
        return fail(h3::H3Error{h3::kMessageError, "oversized WebTransport session capsule"});
      }
      value_.clear();
      in_value_ = remaining_ > 0;
      // An empty capsule has no value bytes to complete it below, so it is delivered here.
      if (!in_value_ && keep_) out.push_back(Capsule{type_, {}});
      continue;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size()));
    // Other capsule types are counted down and dropped unstored.
    if (keep_) value_.insert(value_.end(), data.begin(), data.begin() + take);
    remaining_ -= take;
    data = data.subspan(take);
    if (remaining_ == 0) {
      in_value_ = false;
      if (keep_) out.push_back(Capsule{type_, std::move(value_)});
      value_ = {};
    }
  }
  return {};
}

std::vector<std::uint8_t> encode_datagram(std::uint64_t session_id,
                                          std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(varint::size(session_id / 4) + payload.size());
  // Client-opened bidirectional stream ids are multiples of 4, so the division loses nothing:
  // session 8 is sent as 2.
  varint::append(out, session_id / 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Datagram> parse_datagram(std::span<const std::uint8_t> data) {
  const auto quarter = varint::read(data);
  if (!quarter) return std::nullopt;
  // The id stays divided by 4, as sent; an empty payload is accepted.
  return Datagram{quarter->value, data.subspan(quarter->size)};
}

}  // namespace ze::quic::wt
