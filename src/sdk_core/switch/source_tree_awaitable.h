// The source tree's listing and provenance as awaitables, for the upload
// and the switch. Internal to the core and its tests: it carries Asio.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_types/machine.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/switch/source_tree.h"

namespace ze::core {

// The files under `dir` (relative paths, raw bytes; regular files and
// symbolic links), in path order. `git` lists them when `dir` lies in a work
// tree and `git` is installed; otherwise the directory is walked. Any other
// failure of `git` is an error, as is a submodule that is not checked out.
// Blocks the calling thread only while reading directory entries. A
// `cancel` (null: nothing gives it up) that has fired starts no further
// `git` run: the listing then ends with the abandoned outcome.
boost::asio::awaitable<Result<std::vector<std::string>, SdkError>> list_source_files(
    std::string dir, GitEnv env, const CancelWatch* cancel);

// The head commit and whether the work tree differs from it; absent when
// `git` cannot tell (no `git`, no work tree, no commit, odd output). A
// failed status counts as dirty. A `cancel` (null: nothing gives it up)
// that has fired by the end of a `git` run starts no further one: the
// answer is then absent, for the caller to drop.
boost::asio::awaitable<std::optional<rpc::SourceProvenance>> git_head_and_dirty(std::string dir, GitEnv env,
                                                                                const CancelWatch* cancel);

}  // namespace ze::core
