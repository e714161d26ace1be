// The transport's readers of peer bytes, from arbitrary input: the first
// byte picks the reader (HTTP/3 frames, SETTINGS, capsules, datagrams, QPACK
// header sections, the open reply, varints, lane frames), the rest is what
// the server sent. Readers that keep state between pieces are fed the bytes
// whole and cut into pieces (another byte picks the cuts) and must agree; a
// reader with a writer beside it must read back what the writer wrote of
// its result. tools/fuzz_seeds.py writes seeds for these selector numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "fuzz_input.h"
#include "rpc_transport/datagram.h"
#include "rpc_transport/quic/frame_read.h"
#include "rpc_transport/quic/h3_frames.h"
#include "rpc_transport/quic/qpack.h"
#include "rpc_transport/quic/varint.h"
#include "rpc_transport/quic/webtransport_wire.h"
#include "rpc_transport/wire.h"
#include "support/utf8.h"

namespace {

using namespace ze;
using fuzz::ByteSpan;
namespace h3 = quic::h3;
namespace wt = quic::wt;

void check(bool ok) {
  if (!ok) std::abort();
}

// ---- HTTP/3 frames and SETTINGS -------------------------------------------

// Records the frames a reader reports, checking the reader's promises: a
// header, then pieces adding up to its length, the last one marked.
class FrameLog final : public h3::FrameReader::Sink {
 public:
  struct Frame {
    std::uint64_t type;
    std::uint64_t length;
    std::vector<std::uint8_t> payload;
    bool ended = false;
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  std::vector<Frame> frames;

  Result<void, h3::H3Error> on_frame_header(std::uint64_t type, std::uint64_t length) override {
    check(frames.empty() || frames.back().ended);
    frames.push_back(Frame{type, length, {}});
    return {};
  }

  Result<void, h3::H3Error> on_frame_payload(std::uint64_t type, ByteSpan piece, bool frame_end) override {
    check(!frames.empty());
    Frame& f = frames.back();
    check(!f.ended && f.type == type);
    f.payload.insert(f.payload.end(), piece.begin(), piece.end());
    check(f.payload.size() <= f.length);
    if (!frame_end) return {};
    check(f.payload.size() == f.length);
    f.ended = true;
    // What the control stream does with a whole frame.
    if (type == h3::kFrameSettings) (void)h3::parse_settings(f.payload);
    if (type == h3::kFrameGoaway) (void)quic::varint::read(f.payload);
    return {};
  }
};

void h3_frames(std::uint8_t cuts, ByteSpan stream) {
  h3::FrameReader whole_reader, piece_reader;
  FrameLog whole, pieces;
  check(whole_reader.feed(stream, whole).has_value());
  fuzz::in_pieces(stream, cuts, [&](ByteSpan piece) { check(piece_reader.feed(piece, pieces).has_value()); });
  check(whole.frames == pieces.frames);
  check(whole_reader.at_frame_boundary() == piece_reader.at_frame_boundary());
}

void settings(ByteSpan payload) {
  auto parsed = h3::parse_settings(payload);
  if (!parsed) check(!parsed.error().message.empty());
}

// ---- Capsules on the CONNECT stream ---------------------------------------

struct CapsuleRead {
  std::vector<wt::CapsuleReader::Capsule> capsules;
  std::optional<std::uint64_t> error;
  bool at_boundary = false;
};

CapsuleRead read_capsules(ByteSpan data, std::optional<std::uint8_t> cuts) {
  wt::CapsuleReader reader;
  CapsuleRead out;
  auto feed = [&](ByteSpan piece) {
    if (out.error) return;
    if (auto r = reader.feed(piece, out.capsules); !r) out.error = r.error().code;
  };
  if (cuts) {
    fuzz::in_pieces(data, *cuts, feed);
  } else {
    feed(data);
  }
  out.at_boundary = reader.at_capsule_boundary();
  return out;
}

// The payload of the one DATA frame of `frame`.
std::vector<std::uint8_t> data_payload(const std::vector<std::uint8_t>& frame) {
  h3::FrameReader reader;
  FrameLog log;
  check(reader.feed(frame, log).has_value() && log.frames.size() == 1 && log.frames[0].ended);
  check(log.frames[0].type == h3::kFrameData);
  return log.frames[0].payload;
}

void capsules(std::uint8_t cuts, ByteSpan stream) {
  const CapsuleRead whole = read_capsules(stream, std::nullopt);
  const CapsuleRead pieces = read_capsules(stream, cuts);
  check(whole.error == pieces.error);
  if (!whole.error) check(whole.at_boundary == pieces.at_boundary);
  check(whole.capsules.size() == pieces.capsules.size());
  for (std::size_t i = 0; i < whole.capsules.size(); ++i) {
    check(whole.capsules[i].type == pieces.capsules[i].type && whole.capsules[i].value == pieces.capsules[i].value);
  }
  for (const auto& capsule : whole.capsules) {
    if (capsule.type != wt::kCapsuleCloseSession) continue;
    auto close = wt::parse_close_session(capsule.value);
    if (!close) continue;
    // What we would send with the same code and reason reads back the same.
    const CapsuleRead again = read_capsules(data_payload(wt::close_session_frame(close->code, close->reason)), {});
    check(!again.error && again.capsules.size() == 1 && again.capsules[0].value == capsule.value);
  }
  // Our own CLOSE with any reason: cut to the limit, never inside a character.
  if (stream.size() >= 4) {
    const std::string reason(stream.begin() + 4, stream.end());
    const std::uint32_t code = stream[0] | stream[1] << 8 | stream[2] << 16 | std::uint32_t{stream[3]} << 24;
    const CapsuleRead sent = read_capsules(data_payload(wt::close_session_frame(code, reason)), {});
    check(!sent.error && sent.capsules.size() == 1);
    auto close = wt::parse_close_session(sent.capsules[0].value);
    check(close.has_value() && close->code == code && close->reason.size() <= wt::kMaxCloseReason);
    check(reason.starts_with(close->reason));
    if (!validate_utf8(reason)) check(!validate_utf8(close->reason));
  }
}

// ---- Datagrams --------------------------------------------------------------

void datagrams(ByteSpan data) {
  const auto datagram = wt::parse_datagram(data);
  if (!datagram) return;
  const auto encoded = wt::encode_datagram(datagram->quarter_stream_id * 4, datagram->payload);
  const auto again = wt::parse_datagram(encoded);
  check(again && again->quarter_stream_id == datagram->quarter_stream_id);
  check(std::equal(again->payload.begin(), again->payload.end(), datagram->payload.begin(), datagram->payload.end()));

  // The flow's own framing inside it: flow id, lane, payload.
  auto flow = rpc_transport::parse_datagram(datagram->payload);
  if (!flow) {
    check(datagram->payload.size() <= 4 && !flow.error().to_string().empty());
    return;
  }
  auto rebuilt = rpc_transport::build_datagram(flow->flow_id, flow->lane, flow->payload, std::nullopt);
  check(rebuilt && std::equal(rebuilt->begin(), rebuilt->end(), datagram->payload.begin(), datagram->payload.end()));
}

// ---- Header decoding ---------------------------------------------------------

void headers(ByteSpan section) {
  quic::qpack::Decoder decoder;
  (void)decoder.read_encoder_stream(section);
  quic::qpack::Decoder fresh;
  auto decoded = fresh.decode(0, section);
  if (!decoded) return;
  quic::qpack::Encoder encoder;
  auto encoded = encoder.encode(0, *decoded);
  if (!encoded) return;
  quic::qpack::Decoder reader;
  auto again = reader.decode(0, *encoded);
  check(again && *again == *decoded);
}

// ---- The open reply -----------------------------------------------------------

void open_reply(ByteSpan reply) {
  auto decoded = rpc_transport::wire::decode_open_response(reply);
  if (!decoded) {
    (void)decoded.error().to_string();
    return;
  }
  auto encoded = codec::encode_to_vec(*decoded);
  check(encoded.has_value());
  auto again = rpc_transport::wire::decode_open_response(*encoded);
  check(again.has_value());
  auto reencoded = codec::encode_to_vec(*again);
  check(reencoded && *reencoded == *encoded);
}

// ---- Lane frames ------------------------------------------------------------

struct LaneFrames {
  std::vector<std::vector<std::uint8_t>> frames;
  std::optional<quic::FrameShortfall::Kind> end;  // why the last frame did not finish
  std::size_t left = 0;                            // bytes after that
};

// A stream's frames one after another, as the call tasks read them: u32 N,
// then N bytes (a lane byte and its payload).
LaneFrames read_lane_frames(std::uint32_t limit, ByteSpan stream, std::optional<std::uint8_t> cuts) {
  LaneFrames out;
  quic::FrameRead frame;
  frame.limit = limit;
  const auto take = [&](ByteSpan piece) {
    while (!piece.empty() && !out.end) {
      const std::span<std::uint8_t> room = frame.room(piece.size());
      const std::size_t n = std::min(room.size(), piece.size());
      std::copy_n(piece.begin(), n, room.begin());
      frame.filled(n);
      piece = piece.subspan(n);
      if (!frame.outcome) continue;
      if (*frame.outcome) {
        out.frames.push_back(std::move(**frame.outcome));
      } else {
        out.end = frame.outcome->error().kind;
      }
      frame = quic::FrameRead{};
      frame.limit = limit;
    }
    out.left += piece.size();
  };
  if (cuts) {
    fuzz::in_pieces(stream, *cuts, take);
  } else {
    take(stream);
  }
  if (!out.end) {
    frame.end_of_stream();
    out.end = frame.outcome->error().kind;
  }
  return out;
}

void lane_frames(std::uint8_t limit_bits, std::uint8_t cuts, ByteSpan stream) {
  const std::uint32_t limit = (std::uint32_t{1} << (limit_bits % 17)) - 1;
  const LaneFrames whole = read_lane_frames(limit, stream, std::nullopt);
  const LaneFrames pieces = read_lane_frames(limit, stream, cuts);
  check(whole.frames == pieces.frames && whole.end == pieces.end && whole.left == pieces.left);
  std::size_t used = whole.left;
  for (const auto& frame : whole.frames) {
    check(frame.size() <= limit);
    used += 4 + frame.size();
  }
  // Every byte is in a frame, after a refused length, or in the unfinished frame.
  check(used <= stream.size());
  if (whole.end != quic::FrameShortfall::Kind::too_large) check(whole.left == 0);
}

// ---- Varints -------------------------------------------------------------------

// The (type, length) pair that heads frames and capsules, gathered byte by
// byte, agrees with reading the two varints outright.
void varints(ByteSpan data) {
  quic::varint::TypeLengthReader reader;
  std::size_t used = 0;
  bool complete = false;
  while (used < data.size() && !complete) complete = reader.push(data[used++]);
  if (!complete) {
    check(!quic::varint::read(data) || !quic::varint::read(data.subspan(quic::varint::read(data)->size)));
    return;
  }
  const auto type = quic::varint::read(data);
  check(type.has_value());
  const auto length = quic::varint::read(data.subspan(type->size));
  check(length && type->size + length->size == used);
  check(reader.type == type->value && reader.length == length->value && reader.empty());
  // Written back in the shortest form, which is no longer than the peer's.
  for (const auto& read : {*type, *length}) {
    std::vector<std::uint8_t> out;
    quic::varint::append(out, read.value);
    const auto back = quic::varint::read(out);
    check(back && back->value == read.value && back->size == out.size() && out.size() <= read.size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ByteSpan rest(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: h3_frames(rest[0], rest.subspan(1)); break;
    case 1: settings(rest); break;
    case 2: capsules(rest[0], rest.subspan(1)); break;
    case 3: datagrams(rest); break;
    case 4: headers(rest); break;
    case 5: open_reply(rest); break;
    case 6: varints(rest); break;
    case 7:
      if (rest.size() >= 2) lane_frames(rest[0], rest[1], rest.subspan(2));
      break;
  }
  return 0;
}
