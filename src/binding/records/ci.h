// GithubRunnerToken: a short-lived, repository-scoped token for a CI runner
// pool. The token is a credential: the text form masks it.
#pragma once

#include <cstdint>
#include <string>

#include "binding/values.h"
#include "sdk_core/ci.h"

namespace ze::binding {

struct GithubRunnerToken {
  std::string token;  // a credential
  std::string expires_at;
  std::int64_t installation_id = 0;
  std::string repository;
};

template <>
struct RecordTraits<GithubRunnerToken> {
  static const RecordClass& record_class();
};

GithubRunnerToken runner_token_from_core(core::ci::GithubRunnerToken&& token);

}  // namespace ze::binding
