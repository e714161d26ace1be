// Regions a machine can be placed in.
//
// Plain values: decoded on whatever thread runs the decode, owned by the
// caller afterwards.
#pragma once

#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

struct Region {
  codec::Uuid id{};
  // The name every other call uses for the region ("us-west-1"); a slug that
  // breaks a rule fails the decode as an unknown "Region".
  codec::RegionSlug slug;
  std::string display_name;
  // "active", "provisioning", "draining" or "offline", passed on as text.
  std::string status;
  friend bool operator==(const Region&, const Region&) = default;
};
constexpr auto schema_of(codec::Tag<Region>) {
  return codec::message<Region>("ze_rpc::Region",
                                codec::field<0>("id", &Region::id),
                                codec::field<1>("slug", &Region::slug),
                                codec::field<2>("display_name", &Region::display_name),
                                codec::field<3>("status", &Region::status));
}

}  // namespace ze::rpc
