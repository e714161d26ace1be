// API keys as the platform holds them and their permission grants.
//
// A key minted under another arrives nested in that key's `child_tokens`,
// to any depth the peer chose (the decode's nesting limit bounds it; each
// level costs two, the list and its item). Code that walks the tree should
// keep its own stack rather than recurse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// One permission grant; we both read and send it (in the request of
// "billing.create_token").
struct Scope {
  std::string resource;
  std::vector<std::string> actions;  // "*" alone stands for every action
  std::optional<std::vector<codec::Uuid>> resource_ids;
  friend bool operator==(const Scope&, const Scope&) = default;
};
constexpr auto schema_of(codec::Tag<Scope>) {
  return codec::message<Scope>("ze_rpc::Scope",
                               codec::field<0>("resource", &Scope::resource),
                               codec::field<1>("actions", &Scope::actions),
                               codec::field<2>("resource_ids", &Scope::resource_ids));
}

// An API key, never with its secret. Members are in decoding order, which
// is not wire order at the end: `parent_id` (14) is read before
// `disabled_at` (13), so when both are malformed the error names
// `parent_id`.
struct Token {
  codec::Uuid id{};
  std::string name;  // a label, not unique
  std::optional<std::string> token_prefix;
  std::optional<std::int64_t> spend_limit_microcredits;  // absent: uncapped
  std::int64_t spent_microcredits = 0;
  std::optional<std::int64_t> balance_remaining_microcredits;  // absent: uncapped
  std::vector<Scope> scopes;
  std::optional<std::uint32_t> rate_limit_per_minute;
  std::optional<std::int64_t> expires_at;    // ms since the epoch
  std::optional<std::int64_t> last_used_at;  // ms since the epoch
  std::optional<std::int64_t> revoked_at;    // ms since the epoch; permanent
  std::int64_t created_at = 0;               // ms since the epoch
  std::vector<Token> child_tokens;
  std::optional<codec::Uuid> parent_id;
  std::optional<std::int64_t> disabled_at;  // ms since the epoch; can be resumed
  friend bool operator==(const Token&, const Token&) = default;
};
constexpr auto schema_of(codec::Tag<Token>) {
  return codec::message<Token>("ze_rpc::Token",
                               codec::field<0>("id", &Token::id),
                               codec::field<1>("name", &Token::name),
                               codec::field<2>("token_prefix", &Token::token_prefix),
                               codec::field<3>("spend_limit_microcredits", &Token::spend_limit_microcredits),
                               codec::field<4>("spent_microcredits", &Token::spent_microcredits),
                               codec::field<5>("balance_remaining_microcredits",
                                               &Token::balance_remaining_microcredits),
                               codec::field<6>("scopes", &Token::scopes),
                               codec::field<7>("rate_limit_per_minute", &Token::rate_limit_per_minute),
                               codec::field<8>("expires_at", &Token::expires_at),
                               codec::field<9>("last_used_at", &Token::last_used_at),
                               codec::field<10>("revoked_at", &Token::revoked_at),
                               codec::field<11>("created_at", &Token::created_at),
                               codec::field<12>("child_tokens", &Token::child_tokens),
                               codec::field<14>("parent_id", &Token::parent_id),
                               codec::field<13>("disabled_at", &Token::disabled_at));
}

}  // namespace ze::rpc
