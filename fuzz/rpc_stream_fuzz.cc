// Streamed items from arbitrary bytes: the first byte picks what a stream
// carries (progress events, yields of switches, builds, commands and logs,
// status events, presence batches, shell events, UDP packets, file-write
// preflights and the server's trace events), the rest is decoded as one
// whole versioned payload of it. A decode must succeed or return an error; a
// decoded item must encode again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rpc_types/all_types.h"
#include "rpc_types/result.h"

namespace {

using namespace ze;
using namespace ze::rpc;

template <class T>
void check_item(codec::Bytes payload) {
  auto decoded = codec::decode_versioned_unbounded<T>(payload);
  if (!decoded) {
    (void)decoded.error().to_string();
    return;
  }
  auto again = codec::encode_to_vec(*decoded);
  if (!again) std::abort();
  if (!codec::decode_versioned_unbounded<T>(*again)) std::abort();
}

// Each preflight of a file write is a reply result of its own.
void check_preflight(codec::Bytes payload) {
  using Preflight = ops::vm::fs::write_bytes::Preflight;
  auto decoded = decode_result<Preflight>(payload);
  if (!decoded) return;
  codec::Buffer again;
  if (!encode_result<Preflight>(*decoded, again)) std::abort();
  if (!decode_result<Preflight>(again)) std::abort();
}

template <class... T>
void check_pick(std::size_t pick, codec::Bytes payload, TypeList<T...>) {
  std::size_t i = 0;
  (void)((i++ == pick ? (check_item<T>(payload), true) : false) || ...);
}

// tools/fuzz_seeds.py writes its seeds for this order (STREAM_ITEMS there).
using Items = TypeList<ops::vm::progress::Event, ops::vm::logs_stream::Yield, ops::vm::switch_::Yield,
                       ops::template_::create::Yield, subscribe::VmStatusEvent, cas::ingest::PresenceBatch,
                       session::exec::Yield, session::shell::ServerEvent, session::udp::Packet,
                       ::ze::rpc_wire::TraceEvent>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % (Items::kSize + 1);
  const codec::Bytes payload(data + 1, size - 1);
  if (pick == Items::kSize) {
    check_preflight(payload);
  } else {
    check_pick(pick, payload, Items{});
  }
  return 0;
}
