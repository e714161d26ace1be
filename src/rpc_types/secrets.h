// Account secrets, a machine's own secrets and the outcome of a secret
// rotation, as metadata only: no message ever carries a secret's value back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// How a guest receives a secret.
enum class SecretInjection : std::uint32_t { env = 0, file = 1 };
constexpr auto schema_of(codec::Tag<SecretInjection>) {
  return codec::unit_enum<SecretInjection>("ze_rpc::SecretInjection", codec::kStrict,
                                           codec::unit<SecretInjection::env>("Env"),
                                           codec::unit<SecretInjection::file>("File"));
}
// "env" or "file".
std::string_view to_string(SecretInjection injection);

// One secret of the account's store.
struct UserSecret {
  std::string name;  // also the name a machine reads it by
  std::int64_t created_at = 0;  // ms since the epoch
  std::int64_t updated_at = 0;  // ms since the epoch
  friend bool operator==(const UserSecret&, const UserSecret&) = default;
};
constexpr auto schema_of(codec::Tag<UserSecret>) {
  return codec::message<UserSecret>("ze_rpc::UserSecret",
                                    codec::field<0>("name", &UserSecret::name),
                                    codec::field<1>("created_at", &UserSecret::created_at),
                                    codec::field<2>("updated_at", &UserSecret::updated_at));
}

// How far an overwritten secret's new value reached the machines holding
// copies. The account value is stored first, so failures here are not a
// failed write: those machines keep the old value until they restart.
struct Rotation {
  std::uint32_t vms_updated = 0;
  std::uint32_t files_refreshed = 0;
  std::uint32_t pending_next_boot = 0;
  std::vector<std::string> failed_vms;
  std::vector<std::string> failed_regions;
  friend bool operator==(const Rotation&, const Rotation&) = default;
};
constexpr auto schema_of(codec::Tag<Rotation>) {
  return codec::message<Rotation>("ze_rpc::Rotation",
                                  codec::field<0>("vms_updated", &Rotation::vms_updated),
                                  codec::field<1>("files_refreshed", &Rotation::files_refreshed),
                                  codec::field<2>("pending_next_boot", &Rotation::pending_next_boot),
                                  codec::field<3>("failed_vms", &Rotation::failed_vms),
                                  codec::field<4>("failed_regions", &Rotation::failed_regions));
}

// One secret materialised into a single machine.
struct Secret {
  codec::Uuid id{};
  std::string name;
  SecretInjection inject_as = SecretInjection::env;
  std::int64_t created_at = 0;  // ms since the epoch
  std::int64_t updated_at = 0;  // ms since the epoch
  friend bool operator==(const Secret&, const Secret&) = default;
};
constexpr auto schema_of(codec::Tag<Secret>) {
  return codec::message<Secret>("ze_rpc::Secret",
                                codec::field<0>("id", &Secret::id),
                                codec::field<1>("name", &Secret::name),
                                codec::field<2>("inject_as", &Secret::inject_as),
                                codec::field<3>("created_at", &Secret::created_at),
                                codec::field<4>("updated_at", &Secret::updated_at));
}

}  // namespace ze::rpc
