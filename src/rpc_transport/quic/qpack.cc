/*
 * Turns header lists into encoded field sections and back by driving nghttp3's C interface. Each
 * class owns one nghttp3 object for its whole life, while what a single call needs lives in small
 * owning structs, so early error returns free it too. Errors nghttp3 reports on input come back as
 * H3Error results, whereas a failed set-up throws std::bad_alloc.
 */
#include "rpc_transport/quic/qpack.h"

#include <nghttp3/nghttp3.h>

#include <new>

namespace ze::quic::qpack {

namespace {

// Owns the three buffers one encode call fills.
struct EncodeBuffers {
  nghttp3_buf prefix, request, encoder_stream;
  EncodeBuffers() {
    nghttp3_buf_init(&prefix);
    nghttp3_buf_init(&request);
    nghttp3_buf_init(&encoder_stream);
  }
  // Runs on the failure path of encode() as well; a buffer nghttp3 never filled still holds the
  // null pointers from its initialisation, which are fine to free. The allocator must be the one
  // the encoder was created with.
  ~EncodeBuffers() {
    const nghttp3_mem* mem = nghttp3_mem_default();
    nghttp3_buf_free(&prefix, mem);
    nghttp3_buf_free(&request, mem);
    nghttp3_buf_free(&encoder_stream, mem);
  }
};

struct StreamContext {
  nghttp3_qpack_stream_context* ctx = nullptr;
  ~StreamContext() { nghttp3_qpack_stream_context_del(ctx); }
};

// Copies the bytes, so the string stays valid after the caller drops its reference to `buf`.
std::string rcbuf_text(nghttp3_rcbuf* buf) {
  const nghttp3_vec v = nghttp3_rcbuf_get_buf(buf);
  return std::string(reinterpret_cast<const char*>(v.base), v.len);
}

}  // namespace

Encoder::Encoder() {
  if (nghttp3_qpack_encoder_new(&encoder_, 0, nghttp3_mem_default()) != 0) throw std::bad_alloc();
}

Encoder::~Encoder() { nghttp3_qpack_encoder_del(encoder_); }

Result<std::vector<std::uint8_t>, h3::H3Error> Encoder::encode(std::int64_t stream_id,
                                                               const HeaderList& headers) {
  std::vector<nghttp3_nv> nva;
  nva.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    // The entries point into `headers` without copying, so the list must stay unchanged until the
    // encode call returns. The casts only satisfy the C struct's non-const fields.
    nva.push_back(nghttp3_nv{
        reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
        value.size(), NGHTTP3_NV_FLAG_NONE});
  }
  EncodeBuffers bufs;
  const int rv = nghttp3_qpack_encoder_encode(encoder_, &bufs.prefix, &bufs.request,
                                              &bufs.encoder_stream, stream_id, nva.data(),
                                              nva.size());
  if (rv != 0) {
    return fail(h3::H3Error{h3::kInternalError,
                            std::string("QPACK encoding failed: ") + nghttp3_strerror(rv)});
  }
  // The prefix has to come first on the wire: a 2-byte prefix and 30 bytes of field lines give a
  // 32-byte section.
  std::vector<std::uint8_t> out(bufs.prefix.pos, bufs.prefix.last);
  out.insert(out.end(), bufs.request.pos, bufs.request.last);
  return out;
}

Result<void, h3::H3Error> Encoder::read_decoder_stream(std::span<const std::uint8_t> data) {
  const nghttp3_ssize n = nghttp3_qpack_encoder_read_decoder(encoder_, data.data(), data.size());
  if (n < 0) {
    return fail(h3::H3Error{h3::kQpackDecoderStreamError,
                            std::string("bad QPACK decoder stream: ") +
                                nghttp3_strerror(static_cast<int>(n))});
  }
  return {};
}

Decoder::Decoder() {
  if (nghttp3_qpack_decoder_new(&decoder_, 0, 0, nghttp3_mem_default()) != 0) {
    throw std::bad_alloc();
  }
}

Decoder::~Decoder() { nghttp3_qpack_decoder_del(decoder_); }

Result<HeaderList, h3::H3Error> Decoder::decode(std::int64_t stream_id,
                                                std::span<const std::uint8_t> field_section) {
  const auto failed = [](std::string why) {
    return h3::H3Error{h3::kQpackDecompressionFailed, "QPACK decoding failed: " + why};
  };
  StreamContext sctx;
  if (nghttp3_qpack_stream_context_new(&sctx.ctx, stream_id, nghttp3_mem_default()) != 0) {
    throw std::bad_alloc();
  }
  HeaderList out;
  const std::uint8_t* p = field_section.data();
  std::size_t left = field_section.size();
  // One call yields at most one field, so a section with several takes several rounds, each going
  // on where the last one stopped.
  for (;;) {
    nghttp3_qpack_nv nv;
    std::uint8_t flags = 0;
    const nghttp3_ssize n =
        nghttp3_qpack_decoder_read_request(decoder_, sctx.ctx, &nv, &flags, p, left, 1);
    if (n < 0) return fail(failed(nghttp3_strerror(static_cast<int>(n))));
    p += n;
    left -= static_cast<std::size_t>(n);
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) {
      out.emplace_back(rcbuf_text(nv.name), rcbuf_text(nv.value));
      // An emitted field arrives with a reference on its name and its value, which would leak if
      // not dropped here.
      nghttp3_rcbuf_decref(nv.name);
      nghttp3_rcbuf_decref(nv.value);
    }
    // Tested after the emit step, so a field delivered together with the final flag is still in
    // the list.
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) return out;
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) {
      return fail(failed("field section refers to the dynamic table"));
    }
    // Without progress the next round would see the same `p` and `left` and loop forever.
    if (n == 0 && !(flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT)) {
      return fail(failed("truncated field section"));
    }
  }
}

Result<void, h3::H3Error> Decoder::read_encoder_stream(std::span<const std::uint8_t> data) {
  const nghttp3_ssize n = nghttp3_qpack_decoder_read_encoder(decoder_, data.data(), data.size());
  if (n < 0) {
    return fail(h3::H3Error{h3::kQpackEncoderStreamError,
                            std::string("bad QPACK encoder stream: ") +
                                nghttp3_strerror(static_cast<int>(n))});
  }
  return {};
}

}  // namespace ze::quic::qpack
