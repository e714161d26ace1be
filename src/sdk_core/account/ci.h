// CI runner tokens: a CI workflow's OIDC token traded for a short-lived
// installation token scoped to that workflow's own repository.
//
// Both tokens are credentials: the one passed in goes into the request and
// nowhere else, the one that comes back goes to the caller and nowhere
// else. Neither is ever a span or event field or part of an error text.
#pragma once

#include <cstdint>
#include <string>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"

namespace ze::core::ci {

struct GithubRunnerToken {
  std::string token;            // the installation token: a credential
  std::string expires_at;       // RFC 3339, as the forge wrote it
  std::int64_t installation_id = 0;  // clamped at the signed maximum
  std::string repository;       // "owner/name", from the OIDC token's signed claims
};

// "ci.github_token" with `oidc_token` unchanged (an empty one is sent too;
// the platform refuses it). A rejected token, or a repository the
// platform's app is not installed on, is PermissionDenied with the
// platform's message. Returns at once; `done` runs on a runtime thread.
void github_runner_token(const ClientHandle& client, std::string oidc_token, Completion<GithubRunnerToken> done);

}  // namespace ze::core::ci
