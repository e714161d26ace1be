// Previews (disposable deployments) and their services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// A preview as a listing reports it.
struct Preview {
  codec::Uuid id{};
  std::string image_tag;
  std::string status;  // as the platform words it
  std::int64_t created_at = 0;  // ms since the epoch
  std::uint32_t service_count = 0;
  std::uint32_t healthy_count = 0;  // equals service_count when fully up
  friend bool operator==(const Preview&, const Preview&) = default;
};
constexpr auto schema_of(codec::Tag<Preview>) {
  return codec::message<Preview>("ze_rpc::Preview",
                                 codec::field<0>("id", &Preview::id),
                                 codec::field<1>("image_tag", &Preview::image_tag),
                                 codec::field<2>("status", &Preview::status),
                                 codec::field<3>("created_at", &Preview::created_at),
                                 codec::field<4>("service_count", &Preview::service_count),
                                 codec::field<5>("healthy_count", &Preview::healthy_count));
}

struct Service {
  std::string service_name;
  std::string status;
  friend bool operator==(const Service&, const Service&) = default;
};
constexpr auto schema_of(codec::Tag<Service>) {
  return codec::message<Service>("ze_rpc::Service",
                                 codec::field<0>("service_name", &Service::service_name),
                                 codec::field<1>("status", &Service::status));
}

namespace types::resource::preview {
// A preview with one row per service; itself the reply of "preview.get",
// "preview.create" and "preview.promote" (no Success wraps it).
struct Detail {
  codec::Uuid id{};
  std::string image_tag;
  std::string status;
  std::int64_t created_at = 0;  // ms since the epoch
  std::vector<Service> services;
  friend bool operator==(const Detail&, const Detail&) = default;
};
constexpr auto schema_of(codec::Tag<Detail>) {
  return codec::message<Detail>("ze_rpc::types::resource::preview::Detail",
                                codec::field<0>("id", &Detail::id),
                                codec::field<1>("image_tag", &Detail::image_tag),
                                codec::field<2>("status", &Detail::status),
                                codec::field<3>("created_at", &Detail::created_at),
                                codec::field<4>("services", &Detail::services));
}
}  // namespace types::resource::preview

}  // namespace ze::rpc
