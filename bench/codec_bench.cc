// Encode and decode throughput of the wire codec, with a memcpy of the same
// bytes as the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace bench {

using namespace ze::codec;

// Twenty fields: a mix of scalars and short texts, as a typical record.
struct Record {
  std::string id, name, region, image, owner;
  std::optional<std::string> note, label, zone, kernel, hostname;
  std::uint64_t created_at = 0, updated_at = 0, memory = 0, disk = 0;
  std::uint32_t vcpus = 0, port = 0;
  std::int64_t balance = 0;
  bool running = false, internet = false;
  std::optional<std::uint64_t> pid;
};
// Ties a field number and a name to a member of Record. The numbers run from 0 to 19 without a
// gap, and a new member has to be listed here too or the schema doesn't know it.
constexpr auto schema_of(Tag<Record>) {
  return message<Record>(
      "bench::Record", field<0>("id", &Record::id), field<1>("name", &Record::name),
      field<2>("region", &Record::region), field<3>("image", &Record::image), field<4>("owner", &Record::owner),
      field<5>("note", &Record::note), field<6>("label", &Record::label), field<7>("zone", &Record::zone),
      field<8>("kernel", &Record::kernel), field<9>("hostname", &Record::hostname),
      field<10>("created_at", &Record::created_at), field<11>("updated_at", &Record::updated_at),
      field<12>("memory", &Record::memory), field<13>("disk", &Record::disk), field<14>("vcpus", &Record::vcpus),
      field<15>("port", &Record::port), field<16>("balance", &Record::balance),
      field<17>("running", &Record::running), field<18>("internet", &Record::internet),
      field<19>("pid", &Record::pid));
}

struct RecordList {
  std::vector<Record> records;
};
constexpr auto schema_of(Tag<RecordList>) {
  return message<RecordList>("bench::RecordList", field<0>("records", &RecordList::records));
}

struct Blob {
  ByteVec data;
};
constexpr auto schema_of(Tag<Blob>) { return message<Blob>("bench::Blob", field<0>("data", &Blob::data)); }

// Leaves label, zone and kernel unset while note, hostname and pid are set, so both states of an
// optional field are measured. The index goes into id, name, hostname and the timestamps, so the
// records of a list differ from one another.
Record sample_record(int i) {
  Record r;
  // The number has twelve digits, so the id keeps the 36 characters of a UUID in text form for the
  // indexes used here, 0 to 9999.
  r.id = "0190d7c2-5b1a-7cc3-9f1e-" + std::to_string(100000000000 + i);
  r.name = "machine-" + std::to_string(i);
  r.region = "us-west-1";
  r.image = "ghcr.io/example/base:latest";
  r.owner = "user@example.com";
  r.note = "a short note";
  r.hostname = "m" + std::to_string(i) + ".internal";
  r.created_at = 1700000000000 + i;
  r.updated_at = r.created_at + 5;
  r.memory = 2048;
  r.disk = 10240;
  r.vcpus = 2;
  r.port = 22;
  r.balance = -5;
  r.running = true;
  r.pid = 4242;
  return r;
}

// The caller's value is complete before the loop starts, so building it isn't timed. `items` is
// the number of records in one value: 1 for a single record, 10000 for the list.
template <class T>
void encode_bench(benchmark::State& state, const T& value, std::int64_t items) {
  Buffer buffer;
  for (auto _ : state) {
    buffer.clear();
    benchmark::DoNotOptimize(encode_versioned(value, buffer));
  }
  // The buffer still holds the last pass's encoding here. The same value is encoded on every pass,
  // so that one size stands for all of them.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
  state.SetItemsProcessed(state.iterations() * items);
}

template <class T>
void decode_bench(benchmark::State& state, const T& value, std::int64_t items) {
  // Encoded once, ahead of the timed loop, so that the passes measure decoding alone.
  const Buffer payload = *encode_to_vec(value);
  for (auto _ : state) {
    auto decoded = decode_versioned_unbounded<T>(payload);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_EncodeRecord(benchmark::State& state) { encode_bench(state, sample_record(1), 1); }
void BM_DecodeRecord(benchmark::State& state) { decode_bench(state, sample_record(1), 1); }

// The benchmark library may call a benchmark function several times while it looks for a fitting
// iteration count. The list is built anew in each of those calls, but outside the timed loop.
RecordList many_records() {
  RecordList list;
  for (int i = 0; i < 10000; ++i) list.records.push_back(sample_record(i));
  return list;
}
void BM_EncodeRecordList10k(benchmark::State& state) { encode_bench(state, many_records(), 10000); }
void BM_DecodeRecordList10k(benchmark::State& state) { decode_bench(state, many_records(), 10000); }

// Round brackets matter here: they ask for 1048576 bytes of value 0x5A, where braces around the
// two numbers could be read as a list of two elements.
Blob mebibyte() { return Blob{ByteVec(1 << 20, 0x5A)}; }
void BM_EncodeBytes1MiB(benchmark::State& state) { encode_bench(state, mebibyte(), 1); }
void BM_DecodeBytes1MiB(benchmark::State& state) { decode_bench(state, mebibyte(), 1); }

// The baseline: one copy of the same megabyte into a fresh vector.
void BM_MemcpyBaseline1MiB(benchmark::State& state) {
  // Same size and fill byte as mebibyte(), so the rates can be compared directly.
  const ByteVec source(1 << 20, 0x5A);
  for (auto _ : state) {
    // Made inside the loop, so the baseline pays for constructing its destination as well as for
    // the copy.
    ByteVec copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}

BENCHMARK(BM_EncodeRecord);
BENCHMARK(BM_DecodeRecord);
BENCHMARK(BM_EncodeRecordList10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecordList10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBytes1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBytes1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyBaseline1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace bench

BENCHMARK_MAIN();
