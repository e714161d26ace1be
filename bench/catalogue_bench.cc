// Decoding a "vm.list" reply of 1,000 machines and encoding a machine-create
// request, the heaviest everyday payloads of the catalogue.
#include <benchmark/benchmark.h>

#include "codec/codec.h"
#include "rpc_types/machine.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/result.h"

namespace bench {

using namespace ze;

// Builds its payloads once, before the timed loop, so the figures cover the codec and not the
// making of test data. The decode case fills a reply from sample_vm, encodes it a single time and
// decodes those same bytes on each pass. The encode case keeps one request and one buffer and
// encodes into it again and again.
rpc::Vm sample_vm(int i) {
  rpc::Vm vm;
  // The index is split over two id bytes so that 1,000 machines get distinct ids: 999 is 0x3E7,
  // which puts 0xE7 in the first byte and 3 in the last. The IPv4 address splits it the same way,
  // giving 10.0.3.231.
  vm.id[0] = static_cast<std::uint8_t>(i);
  vm.id[15] = static_cast<std::uint8_t>(i >> 8);
  vm.name = "machine-" + std::to_string(i);
  vm.image = "ze/base:latest";
  vm.ipv6 = "fd00::" + std::to_string(i);
  vm.ipv4 = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  vm.subdomain = "m" + std::to_string(i);
  vm.memory_mib = 2048;
  vm.cpu_cores = 2;
  vm.started_at = 1700000000000 + i;
  vm.created_at = 1700000000000;
  vm.updated_at = 1700000000000 + 2 * i;
  vm.disk_bytes_used = 123456789;
  vm.node_hostname = "node-7.internal";
  vm.owner_username = "someone";
  return vm;
}

void BM_DecodeVmList1000(benchmark::State& state) {
  rpc::ops::vm::list::Success reply;
  for (int i = 0; i < 1000; ++i) reply.vms.push_back(sample_vm(i));
  codec::Buffer payload;
  // After an error here the timed loop makes no pass.
  if (!rpc::encode_result<rpc::ops::vm::list::Success>(reply, payload)) state.SkipWithError("encode failed");
  for (auto _ : state) {
    auto decoded = rpc::decode_result<rpc::ops::vm::list::Success>(payload);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * 1000);  // machine records
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void BM_EncodeCreateRequest(benchmark::State& state) {
  rpc::ops::vm::build_commit::Request request;
  request.name = "build-box";
  request.env = {{"RUST_LOG", "info"}, {"TZ", "UTC"}};
  request.l7_proxy_ports = {80, 443};
  request.groups = {"ci", "builders"};
  codec::Buffer buffer;
  for (auto _ : state) {
    // Starts the pass from an empty buffer, without the previous encoding.
    buffer.clear();
    benchmark::DoNotOptimize(codec::encode_versioned(request, buffer));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeVmList1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeCreateRequest);

}  // namespace bench

BENCHMARK_MAIN();
