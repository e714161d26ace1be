// What the content store answers during a source upload ("ingest"): one
// presence batch per batch of chunks offered, then the upload's success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// The store's answer for one offered chunk; `missing` means we must upload
// it.
struct ChunkPresence {
  std::uint64_t sequence = 0;
  bool missing = false;
  friend bool operator==(const ChunkPresence&, const ChunkPresence&) = default;
};
constexpr auto schema_of(codec::Tag<ChunkPresence>) {
  return codec::message<ChunkPresence>("ze_rpc::ChunkPresence",
                                       codec::field<0>("sequence", &ChunkPresence::sequence),
                                       codec::field<1>("missing", &ChunkPresence::missing));
}

namespace cas::ingest {

// One entry per offered chunk, in the order offered; the uploader checks
// both the sequences and the count against what it offered.
struct PresenceBatch {
  std::vector<ChunkPresence> chunks;
  friend bool operator==(const PresenceBatch&, const PresenceBatch&) = default;
};
constexpr auto schema_of(codec::Tag<PresenceBatch>) {
  return codec::message<PresenceBatch>("ze_rpc::cas::ingest::PresenceBatch",
                                       codec::field<0>("chunks", &PresenceBatch::chunks));
}

struct Success {
  std::string cas_hash;  // the content hash the uploaded tree is stored under
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  codec::Uuid source_id{};
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::cas::ingest::Success",
                                 codec::field<0>("cas_hash", &Success::cas_hash),
                                 codec::field<1>("total_bytes", &Success::total_bytes),
                                 codec::field<2>("file_count", &Success::file_count),
                                 codec::field<3>("source_id", &Success::source_id));
}

}  // namespace cas::ingest
}  // namespace ze::rpc
