/*
 * Exposes the runner token struct to Python through a single constant field table, used both to
 * build the type and to answer record lookups for the struct.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// `token` is the one field flagged as a credential, and the class docstring promises a masked text
// form for it, so the flag and that promise belong together. The stated limit on
// `installation_id`, 9223372036854775807, is the largest signed 64-bit value.
constexpr RecordField kGithubRunnerTokenFields[] = {
    from<&core::ci::GithubRunnerToken::token>("token",
                                              "The installation token: a credential scoped to `repository` with\n"
                                              "runner administration permissions and nothing else. GitHub expires\n"
                                              "it at `expires_at`; nothing here refreshes it.",
                                              FieldFlags::credential),
    from<&core::ci::GithubRunnerToken::expires_at>("expires_at",
                                                   "GitHub's own expiry for `token`, an RFC 3339 timestamp passed\n"
                                                   "through verbatim."),
    from<&core::ci::GithubRunnerToken::installation_id>("installation_id",
                                                        "The GitHub App installation the token was minted under, for\n"
                                                        "finding it in GitHub's own audit log. At most 2^63 - 1."),
    from<&core::ci::GithubRunnerToken::repository>("repository", "`owner/name`: the only repository `token` works on."),
};
constexpr RecordClass kGithubRunnerTokenRecord{"A short-lived GitHub App installation token for one repository.\n\n"
    "Its text form shows `token=***`; every other read gives the token.",
    kGithubRunnerTokenFields, record_ops<core::ci::GithubRunnerToken>(), &kGithubRunnerTokenClass};

}  // namespace

// Must name the same record as record_class() below, so that the built type and the lookup agree
// on the fields.
template <>
PyObject* build_class<ClassId::GithubRunnerToken>() {
  return record_type<&kGithubRunnerTokenRecord>();
}

const RecordClass& RecordTraits<core::ci::GithubRunnerToken>::record_class() { return kGithubRunnerTokenRecord; }

}  // namespace ze::binding
