// Persistent volumes, their snapshots, and the storage backend of a
// machine's disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// Decoded and carried, never interpreted; only the wire indices are fixed.
// Wire index 0 is what a machine record without a backend reads as.
enum class VolumeBackend : std::uint32_t { local = 0, network = 1 };
constexpr auto schema_of(codec::Tag<VolumeBackend>) {
  return codec::unit_enum<VolumeBackend>("ze_rpc::VolumeBackend", codec::kStrict,
                                         codec::unit<VolumeBackend::local>("Local"),
                                         codec::unit<VolumeBackend::network>("Network"));
}

struct Volume {
  codec::Uuid id{};
  std::string name;
  std::optional<codec::Uuid> vm_id;  // the machine it is attached to
  std::optional<std::string> current_manifest_timestamp;
  std::uint64_t size_bytes = 0;
  std::int64_t created_at = 0;  // ms since the epoch
  std::int64_t updated_at = 0;  // ms since the epoch
  friend bool operator==(const Volume&, const Volume&) = default;
};
constexpr auto schema_of(codec::Tag<Volume>) {
  return codec::message<Volume>("ze_rpc::Volume",
                                codec::field<0>("id", &Volume::id),
                                codec::field<1>("name", &Volume::name),
                                codec::field<2>("vm_id", &Volume::vm_id),
                                codec::field<3>("current_manifest_timestamp", &Volume::current_manifest_timestamp),
                                codec::field<4>("size_bytes", &Volume::size_bytes),
                                codec::field<5>("created_at", &Volume::created_at),
                                codec::field<6>("updated_at", &Volume::updated_at));
}

// A point-in-time capture of a volume: disk state only, no memory.
struct Snapshot {
  codec::Uuid id{};
  codec::Uuid volume_id{};
  std::string name;
  std::string manifest_timestamp;
  std::int64_t created_at = 0;  // ms since the epoch
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
constexpr auto schema_of(codec::Tag<Snapshot>) {
  return codec::message<Snapshot>("ze_rpc::Snapshot",
                                  codec::field<0>("id", &Snapshot::id),
                                  codec::field<1>("volume_id", &Snapshot::volume_id),
                                  codec::field<2>("name", &Snapshot::name),
                                  codec::field<3>("manifest_timestamp", &Snapshot::manifest_timestamp),
                                  codec::field<4>("created_at", &Snapshot::created_at));
}

}  // namespace ze::rpc
