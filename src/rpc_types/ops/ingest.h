// The content store's "ingest" upload, both ways. The client sends the
// request naming the region, then upload frames describing files and their
// chunks, and the bodies of the chunks the store reports missing; each frame
// and body is a whole versioned payload. The store answers one presence batch
// per batch of chunks offered, then the upload's success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

namespace cas::ingest {
// An upload runs for one region.
struct Request {
  std::string region;  // the region slug's text
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::cas::ingest::Request", codec::field<0>("region", &Request::region));
}
}  // namespace cas::ingest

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

struct UploadFile {
  std::string path;
  std::uint32_t mode = 0;
  std::optional<std::string> link_target;  // present for a symbolic link
  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};
constexpr auto schema_of(codec::Tag<UploadFile>) {
  return codec::message<UploadFile>("ze_rpc::UploadFile", codec::field<0>("path", &UploadFile::path),
                                    codec::field<1>("mode", &UploadFile::mode),
                                    codec::field<2>("link_target", &UploadFile::link_target));
}

// One chunk of the current file: its sequence number in the upload, its
// place in the file and the BLAKE3 digest of its bytes.
struct ChunkRef {
  std::uint64_t sequence = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  codec::Bytes32 hash{};
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};
constexpr auto schema_of(codec::Tag<ChunkRef>) {
  return codec::message<ChunkRef>("ze_rpc::ChunkRef", codec::field<0>("sequence", &ChunkRef::sequence),
                                  codec::field<1>("offset", &ChunkRef::offset),
                                  codec::field<2>("length", &ChunkRef::length),
                                  codec::field<3>("hash", &ChunkRef::hash));
}

struct UploadRefs {
  std::vector<ChunkRef> refs;
  friend bool operator==(const UploadRefs&, const UploadRefs&) = default;
};
constexpr auto schema_of(codec::Tag<UploadRefs>) {
  return codec::message<UploadRefs>("ze_rpc::UploadRefs", codec::field<0>("refs", &UploadRefs::refs));
}

// The upload's totals, sent last.
struct UploadDone {
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  friend bool operator==(const UploadDone&, const UploadDone&) = default;
};
constexpr auto schema_of(codec::Tag<UploadDone>) {
  return codec::message<UploadDone>("ze_rpc::UploadDone", codec::field<0>("total_bytes", &UploadDone::total_bytes),
                                    codec::field<1>("file_count", &UploadDone::file_count));
}

namespace upload_frame {
struct File {
  UploadFile file;
  friend bool operator==(const File&, const File&) = default;
};
struct Chunks {
  UploadRefs refs;
  friend bool operator==(const Chunks&, const Chunks&) = default;
};
struct End {
  UploadDone done;
  friend bool operator==(const End&, const End&) = default;
};
}  // namespace upload_frame

struct UploadFrame : std::variant<upload_frame::File, upload_frame::Chunks, upload_frame::End> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<UploadFrame>) {
  using namespace upload_frame;
  return codec::enumeration<UploadFrame>(
      "ze_rpc::UploadFrame", codec::kStrict, codec::variant<0, File>("File", codec::field<0>("file", &File::file)),
      codec::variant<1, Chunks>("Chunks", codec::field<0>("refs", &Chunks::refs)),
      codec::variant<2, End>("End", codec::field<0>("done", &End::done)));
}

// The bytes of one chunk the store reported missing.
struct ChunkBody {
  std::uint64_t sequence = 0;
  codec::ByteVec data;
  friend bool operator==(const ChunkBody&, const ChunkBody&) = default;
};
constexpr auto schema_of(codec::Tag<ChunkBody>) {
  return codec::message<ChunkBody>("ze_rpc::ChunkBody", codec::field<0>("sequence", &ChunkBody::sequence),
                                   codec::field<1>("data", &ChunkBody::data));
}

}  // namespace ze::rpc
