// The account behind a credential, as "me" reports it.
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
  // Equality covers all eight members, and an absent optional differs from an empty one: a user
  // without an email is not equal to a user whose email is the empty string.
  friend bool operator==(const User&, const User&) = default;
};
// The parameter only selects the overload: User is a template argument of the tag, so an
// unqualified schema_of call finds this function through argument-dependent lookup. It has to stay
// in the namespace of User for that.
constexpr auto schema_of(codec::Tag<User>) {
  // Slots 2 to 4 share one C++ type, so swapping two of their member pointers would still
  // type-check. Check number, name and pointer together when changing a field.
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

}  // namespace ze::rpc
