// The account behind a credential ("me") and the repository token of the
// CI runner exchange ("ci.github_token").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/schema.h"

namespace ze::rpc {

struct User {
  codec::Uuid id{};
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::int64_t created_at = 0;                       // ms since the epoch
  std::optional<std::int64_t> username_changed_at;  // ms since the epoch
  bool is_admin = false;
  friend bool operator==(const User&, const User&) = default;
};
constexpr auto schema_of(codec::Tag<User>) {
  return codec::message<User>("ze_rpc::User",
                              codec::field<0>("id", &User::id),
                              codec::field<1>("username", &User::username),
                              codec::field<2>("display_name", &User::display_name),
                              codec::field<3>("email", &User::email),
                              codec::field<4>("avatar_url", &User::avatar_url),
                              codec::field<5>("created_at", &User::created_at),
                              codec::field<6>("username_changed_at", &User::username_changed_at),
                              codec::field<7>("is_admin", &User::is_admin));
}

namespace ops::me {
// An absent user is no decode error: the credential belongs to no account,
// which the caller reports.
struct Success {
  std::optional<User> user;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::me::Success", codec::field<0>("user", &Success::user));
}
}  // namespace ops::me

namespace ops::ci::github_token {
// A short-lived installation token for one repository, given in exchange
// for a CI OIDC token.
struct Success {
  std::string token;
  std::string expires_at;  // RFC 3339, passed through as the forge gave it
  std::uint64_t installation_id = 0;
  std::string repository;  // owner/name
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::ci::github_token::Success",
                                 codec::field<0>("token", &Success::token),
                                 codec::field<1>("expires_at", &Success::expires_at),
                                 codec::field<2>("installation_id", &Success::installation_id),
                                 codec::field<3>("repository", &Success::repository));
}
}  // namespace ops::ci::github_token

}  // namespace ze::rpc
