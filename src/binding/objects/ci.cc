// Ci: credentials for CI runner pools.
#include <string>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/ci.h"

namespace ze::binding {
namespace {
namespace ci_class {

// The token goes to the core unread: no trimming, no check, and never into
// a message of ours.
Async<core::ci::GithubRunnerToken> github_runner_token(const core::ClientHandle& client, std::string oidc_token) {
  return [client, oidc_token = std::move(oidc_token)](auto done) mutable {
    core::ci::github_runner_token(client, std::move(oidc_token), std::move(done));
  };
}
constexpr auto kGithubRunnerToken = method<&github_runner_token>(
    kCiClass, "github_runner_token",
    "Trades a CI workflow's OIDC token, requested with the platform's\n"
    "audience, for a short-lived installation token scoped to that\n"
    "workflow's own repository, as a `GithubRunnerToken`. The repository\n"
    "comes from the OIDC token's signed claims. Raises PermissionDenied\n"
    "when the platform rejects the token or its app is not installed on\n"
    "the repository; the message names the fix.",
    arg("oidc_token"));

PyObject* build() {
  return build_object_type(kCiClass.name, "Credentials for CI runner pools.", sizeof(HandleObject),
                           method_table<kGithubRunnerToken>(), nullptr, release_handle_object);
}

}  // namespace ci_class
}  // namespace

template <>
PyObject* build_class<ClassId::Ci>() {
  return ci_class::build();
}

}  // namespace ze::binding
