// The local source tree of a flake: its canonical directory, the files to
// upload (as `git` lists them, so ignored files stay local and submodules
// are followed, or by walking the directory where there is no work tree or
// no `git`), and its commit, commit time and dirty state.
//
// Every `git` run starts "git -c core.fsmonitor=false -C <dir>": no hook of
// the repository runs, and its environment (`GitEnv`) leaves out the
// variables that would point `git` at another repository or index.
//
// The listing and the provenance, which run `git` as awaitables, are in
// source_tree_awaitable.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk_core/errors/sdk_error.h"

namespace ze::core {

// "NAME=value" entries of a child's environment.
using GitEnv = std::vector<std::string>;

// The caller's environment (a null-terminated array such as `environ`, read
// on the caller's thread) without the repository-locating variables.
GitEnv git_environment(const char* const* environment);

// The canonical absolute form of `path` (links resolved), which must be a
// directory. LocalCommandIo ["canonicalize", path] when it cannot be
// resolved (a NUL byte included); LocalCommandFailed ["source", path] with
// exit code 1 when it is not a directory.
Result<std::string, SdkError> canonical_source_dir(const std::string& path);

// Every file under `dir` (relative to `root`), skipping entries named
// ".git" and never entering a linked directory.
Result<void, SdkError> walk_dir(const std::string& root, const std::string& dir,
                                std::vector<std::string>& files);

// Path order: component by component (repeated and trailing "/" ignored),
// each component bytewise, a prefix first; so a/b < a-b < a.b.
bool source_path_less(const std::string& a, const std::string& b);

}  // namespace ze::core
