// One environment variable: of a new shell session, of a switch, and the
// name and value of a stored secret.
#pragma once

#include <string>

#include "codec/schema.h"

namespace ze::rpc {

struct EnvVar {
  std::string name;
  std::string value;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};
constexpr auto schema_of(codec::Tag<EnvVar>) {
  return codec::message<EnvVar>("ze_rpc::EnvVar",
                                codec::field<0>("name", &EnvVar::name),
                                codec::field<1>("value", &EnvVar::value));
}

}  // namespace ze::rpc
