// GithubRunnerToken: a short-lived, repository-scoped token for a CI runner
// pool. The token is a credential: the text form masks it.
#pragma once

#include "binding/values.h"
#include "sdk_core/account/ci.h"

namespace ze::binding {

template <>
struct RecordTraits<core::ci::GithubRunnerToken> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
