// Header compression for the CONNECT request and its response, through
// nghttp3's QPACK encoder and decoder with a dynamic table of capacity 0:
// every field section is self-contained, the encoder and decoder streams
// stay empty, and nothing can block.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rpc_transport/quic/h3_frames.h"
#include "support/result.h"

struct nghttp3_qpack_encoder;
struct nghttp3_qpack_decoder;

namespace ze::quic::qpack {

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The encoded field section (the payload of one HEADERS frame).
  Result<std::vector<std::uint8_t>, h3::H3Error> encode(std::int64_t stream_id,
                                                        const HeaderList& headers);

  // Bytes of the peer's decoder stream; errors are QPACK_DECODER_STREAM_ERROR.
  Result<void, h3::H3Error> read_decoder_stream(std::span<const std::uint8_t> data);

 private:
  nghttp3_qpack_encoder* encoder_ = nullptr;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one whole field section; a section that would need the dynamic
  // table (which we announced as empty) is QPACK_DECOMPRESSION_FAILED.
  Result<HeaderList, h3::H3Error> decode(std::int64_t stream_id,
                                         std::span<const std::uint8_t> field_section);

  // Bytes of the peer's encoder stream; errors are QPACK_ENCODER_STREAM_ERROR.
  Result<void, h3::H3Error> read_encoder_stream(std::span<const std::uint8_t> data);

 private:
  nghttp3_qpack_decoder* decoder_ = nullptr;
};

}  // namespace ze::quic::qpack
