/*
 * Lists the files that make up a source directory and reads the commit and dirty state git reports
 * for it. The listing comes from git when a ".git" entry sits at or above the directory, and from
 * a plain directory walk otherwise or when no git program is found. Both routes append paths
 * relative to the directory to one vector, which is sorted at the end so that the order does not
 * depend on the route. The git runs go through spawn_local_command and complete_local_command with
 * an environment the caller passes in, normally one filtered here.
 */
#include "sdk_core/switch/source_tree.h"
#include "sdk_core/switch/source_tree_awaitable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "sdk_core/switch/local_command.h"
#include "support/utf8.h"

namespace ze::core {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// The result is a view into `text`, so it must not outlive it; text of whitespace alone gives an
// empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

// An empty base adds no slash, which keeps paths relative: "" and "a" give "a", "/" and "a" give
// "/a", "x" and "a" give "x/a".
std::string join(const std::string& base, const std::string& rel) {
  if (base.empty()) return rel;
  if (base.back() == '/') return base + rel;
  return base + "/" + rel;
}

// The path's components without empty ones, joined again.
std::string normalized(std::string_view path) {
  std::string out;
  std::size_t pos = 0;
  // "a//b/" becomes "a/b": an empty component has end == pos and is skipped, and a last component
  // moves pos past size(), which ends the loop.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      if (!out.empty()) out += '/';
      out.append(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

// `-C dir` makes git run in `dir`, so ls-files prints paths relative to it; the `-c` setting
// overrides a file system monitor configured in the repository.
std::vector<std::string> git_argv(const std::string& dir, std::initializer_list<const char*> args) {
  std::vector<std::string> argv{"git", "-c", "core.fsmonitor=false", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// lstat looks at the entry itself, so a dangling link counts, and so does a ".git" that is a plain
// file, as submodules and linked work trees have. A failed lstat of whatever cause reads as
// absent.
bool has_entry(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether `dir` or a directory above it holds a ".git" entry: the only
// case in which `git` can list it. Decided here rather than from git's
// (translated) messages.
bool in_work_tree(const std::string& dir) {
  // The climb works on the text of the path alone, so it needs an absolute one: "/a/b" tries
  // "/a/b", "/a" and "/", while a relative "b" stops after itself.
  std::string path = dir;
  for (;;) {
    if (has_entry(join(path, ".git"))) return true;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Kept apart because only a git that could not be started may lead to the directory walk instead.
enum class LsFailure { not_started, failed };

struct LsError {
  LsFailure kind;
  int spawn_errno = 0;
  SdkError error;
};

// Runs one listing in `dir` and splits its output into paths. It does not descend into submodules;
// collect_listed_files does that by calling it again.
asio::awaitable<Result<std::vector<std::string>, LsError>> run_ls_files(const std::string& dir,
                                                                       const GitEnv& env) {
  const std::vector<std::string> ls_words{"git", "ls-files"};
  // The three selections overlap (a modified file is also a cached one), hence --deduplicate. With
  // -z each path ends in a NUL and is printed unquoted, so names with newlines or non-ASCII bytes
  // arrive intact.
  const std::vector<std::string> argv = git_argv(
      dir, {"ls-files", "--cached", "--modified", "--others", "--exclude-standard", "--deduplicate", "-z"});
  auto child = spawn_local_command(argv, env);
  if (!child) {
    co_return fail(LsError{LsFailure::not_started, child.error(),
                           SdkError(sdk_error::LocalCommandIo{ls_words, std::strerror(child.error())})});
  }
  std::vector<std::string> words = ls_words;
  auto output = co_await complete_local_command(std::move(words), *child);
  if (!output) {
    SdkError error = std::move(output).error();
    // Only a non-zero exit is reworded, to name the directory and trim git's message; a read or
    // wait error passes through as it is. `failed` points into `error`, which is safe to read here
    // because the new value is built before the assignment replaces the old.
    if (auto* failed = std::get_if<sdk_error::LocalCommandFailed>(&error.value())) {
      error = SdkError(sdk_error::LocalCommandFailed{{"git", "-C", dir, "ls-files"},
                                                     failed->exit_code,
                                                     std::string(trim(failed->stderr_text))});
    }
    co_return fail(LsError{LsFailure::failed, 0, std::move(error)});
  }
  std::vector<std::string> paths;
  const auto& bytes = output->stdout_bytes;
  std::size_t start = 0;
  // The index runs one past the last byte so that a final path without a NUL is kept too. For "a",
  // NUL, "b", NUL the paths are cut at 1 and 3, and at 4 start is also 4, so nothing empty is
  // added.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == 0) {
      if (i > start) paths.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
      start = i + 1;
    }
  }
  co_return paths;
}

// Adds the listed files under `prefix`, following each checked-out
// submodule with a listing of its own where it appears. A `cancel` that has
// fired starts no further listing.
asio::awaitable<Result<void, SdkError>> collect_listed_files(const std::string& root,
                                                             const std::string& prefix,
                                                             const std::vector<std::string>& listed,
                                                             const GitEnv& env, const CancelWatch* cancel,
                                                             std::vector<std::string>& files) {
  for (const auto& path : listed) {
    const std::string rel = join(prefix, path);
    const std::string full = join(root, rel);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;  // listed, then deleted from the work tree
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      // A symbolic link is listed as itself, and its target is not followed.
      files.push_back(rel);
    } else if (S_ISDIR(st.st_mode)) {
      // Without a ".git" of its own, git started in this directory would climb to the enclosing
      // repository and answer for that one.
      if (!has_entry(join(full, ".git"))) co_return fail(SdkError(sdk_error::SubmoduleNotInitialized{rel}));
      if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
      auto sub = co_await run_ls_files(full, env);
      // A failure here ends the whole listing, even when git could not be started: `files` already
      // holds part of the result, so there is no falling back to the walk.
      if (!sub) co_return fail(std::move(sub).error().error);
      // Submodules nest a few levels at most; each level is a heap frame.
      const std::string sub_prefix = normalized(rel);
      // The nested coroutine takes its arguments by reference; they stay valid because this frame,
      // which owns `sub` and the prefix, is suspended until it finishes.
      auto nested = co_await collect_listed_files(root, sub_prefix, *sub, env, cancel, files);
      if (!nested) co_return nested;
    }
  }
  co_return Result<void, SdkError>{};
}

// An optional sign and at least one digit, nothing else, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars accepts a leading '-' but not a '+', so the plus is removed by hand: "+5" gives 5,
  // while "+-5" and "+" are refused.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "12x"; a value out of range is reported
  // through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Standard output of a successful run that is valid UTF-8, else absent.
asio::awaitable<std::optional<std::string>> run_git_text(const std::vector<std::string>& argv,
                                                         const GitEnv& env) {
  auto child = spawn_local_command(argv, env);
  if (!child) co_return std::nullopt;
  std::vector<std::string> words{"git"};  // named first: a braced temporary here miscompiles
  auto output = co_await complete_local_command(std::move(words), *child);
  if (!output) co_return std::nullopt;
  const auto& bytes = output->stdout_bytes;
  if (validate_utf8(bytes.data(), bytes.size())) co_return std::nullopt;
  co_return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// `environment` is an array of "NAME=value" strings ended by a null pointer, or null for an empty
// result. The entries are copied.
GitEnv git_environment(const char* const* environment) {
  // What `git rev-parse --local-env-vars` names: each would make `git` read
  // another repository, index or object store than the directory's own.
  static constexpr std::string_view kRepositoryVariables[] = {
      "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
      "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
      "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
      "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};
  GitEnv env;
  for (auto entry = environment; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Names must match in full, so GIT_CONFIG_GLOBAL stays although GIT_CONFIG goes. An entry
    // without '=' is compared as a whole.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(std::begin(kRepositoryVariables), std::end(kRepositoryVariables), name) !=
        std::end(kRepositoryVariables)) {
      continue;
    }
    env.emplace_back(text);
  }
  return env;
}

// Gives the absolute path with symbolic links resolved, the form in which in_work_tree can climb
// through the parents.
Result<std::string, SdkError> canonical_source_dir(const std::string& path) {
  auto io_error = [&](int error) {
    return fail(SdkError(sdk_error::LocalCommandIo{{"canonicalize", path}, std::strerror(error)}));
  };
  // The C call would silently stop at an embedded NUL and resolve another path.
  if (path.find('\0') != std::string::npos) return io_error(EINVAL);
  // With a null buffer realpath allocates the result itself, which is why it is released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return io_error(errno);
  std::string canonical(resolved.get());
  struct stat st;
  if (stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(SdkError(sdk_error::LocalCommandFailed{
        {"source", path}, 1, "source path must be a directory: " + path}));
  }
  return canonical;
}

// Appends the files below `dir` to `files`, relative to `root`. `dir` must be `root` or lie below
// it, with no slash at the end of `root`: "/src" and "/src/a/b" start the walk at "a/b". On an
// error `files` keeps what was added before it.
Result<void, SdkError> walk_dir(const std::string& root, const std::string& dir,
                                std::vector<std::string>& files) {
  auto io_error = [&](int error) {
    return fail(SdkError(sdk_error::LocalCommandIo{{"walk", root}, std::strerror(error)}));
  };
  // Directories still to read, each relative to root; a stack, so a deep
  // tree costs heap, not the runtime thread's stack.
  std::vector<std::string> pending{dir == root ? std::string() : dir.substr(root.size() + 1)};
  while (!pending.empty()) {
    const std::string rel_dir = std::move(pending.back());
    pending.pop_back();
    const std::string full_dir = join(root, rel_dir);
    struct CloseDir {
      void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> handle(opendir(full_dir.c_str()));
    if (!handle) return io_error(errno);
    // Held back until the directory is read, then pushed in reverse: for a, b the stack gets b, a,
    // so a is popped next. Only one directory handle is open at a time.
    std::vector<std::string> subdirs;
    for (;;) {
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // must be cleared before each call.
      errno = 0;
      const dirent* entry = readdir(handle.get());
      if (!entry) {
        if (errno != 0) return io_error(errno);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || name == ".git") continue;
      const std::string rel = join(rel_dir, std::string(name));
      unsigned char type = entry->d_type;
      // Some file systems leave the type unset. lstat keeps a link a link, so the walk cannot
      // enter a linked directory and loop.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(join(root, rel).c_str(), &st) != 0) return io_error(errno);
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        subdirs.push_back(rel);
      } else if (type == DT_REG || type == DT_LNK) {
        // Sockets, pipes and devices match neither branch and are left out.
        files.push_back(rel);
      }
    }
    // Depth first, in the order the entries came.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
  return {};
}

// Compares component by component, so "a/b" sorts before "a-b" ("a" is a prefix of "a-b"), where a
// plain string comparison would put '-' before '/'. Repeated slashes make no difference.
bool source_path_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto next = [](const std::string& s, std::size_t& pos) -> std::optional<std::string_view> {
    while (pos < s.size() && s[pos] == '/') ++pos;
    if (pos >= s.size()) return std::nullopt;
    const std::size_t end = std::min(s.find('/', pos), s.size());
    std::string_view part(s.data() + pos, end - pos);
    pos = end;
    return part;
  };
  for (;;) {
    const auto x = next(a, i);
    const auto y = next(b, j);
    // The path that runs out first is the lesser; if both do, they are equal and the answer must
    // be false, as sorting requires a strict order.
    if (!x || !y) return !x && y;
    // Bytewise: std::string_view compares chars through char_traits, which
    // orders as unsigned char.
    const int c = x->compare(*y);
    if (c != 0) return c < 0;
  }
}

// `dir` and `env` are taken by value so that the coroutine frame owns them across its suspensions;
// a non-null `cancel` must outlive the call.
asio::awaitable<Result<std::vector<std::string>, SdkError>> list_source_files(std::string dir, GitEnv env,
                                                                             const CancelWatch* cancel) {
  std::vector<std::string> files;
  bool walk = !in_work_tree(dir);
  if (!walk) {
    auto listed = co_await run_ls_files(dir, env);
    if (listed) {
      auto collected = co_await collect_listed_files(dir, "", *listed, env, cancel, files);
      if (!collected) co_return fail(std::move(collected).error());
    } else if (listed.error().kind == LsFailure::not_started && listed.error().spawn_errno == ENOENT) {
      walk = true;  // no `git` installed
    } else {
      // A git that ran and failed is an error: the walk knows no ignore rules and would list other
      // files.
      co_return fail(std::move(listed).error().error);
    }
  }
  if (walk) {
    auto walked = walk_dir(dir, dir, files);
    if (!walked) co_return fail(std::move(walked).error());
  }
  std::stable_sort(files.begin(), files.end(), source_path_less);
  co_return files;
}

// Absent unless git yields a full commit id and a date; a repository without commits has neither,
// since git log fails there.
asio::awaitable<std::optional<rpc::SourceProvenance>> git_head_and_dirty(std::string dir, GitEnv env,
                                                                         const CancelWatch* cancel) {
  // Prints two lines: the full commit hash, then the committer date in seconds since the Unix
  // epoch.
  const std::vector<std::string> log_argv = git_argv(dir, {"log", "-1", "--format=%H%n%ct"});
  const auto log = co_await run_git_text(log_argv, env);
  if (!log || (cancel && cancel->cancelled())) co_return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest(*log);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 2) co_return std::nullopt;
  const std::string_view rev = trim(lines[0]);
  const auto committer_date = parse_i64(trim(lines[1]));
  if (!committer_date) co_return std::nullopt;
  // Exactly 40 hex digits, the length of a SHA-1 id; the 64 digits of a SHA-256 repository give no
  // provenance.
  if (rev.size() != 40 || !std::all_of(rev.begin(), rev.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      })) {
    co_return std::nullopt;
  }
  // The porcelain output is empty for an unchanged tree, and the explicit option makes untracked
  // files count whatever the user's configuration says.
  const std::vector<std::string> status_argv =
      git_argv(dir, {"status", "--porcelain", "--untracked-files=normal"});
  const auto status = co_await run_git_text(status_argv, env);
  // A status run that fails counts as dirty, so a tree is reported unmodified only when git said
  // so.
  const bool dirty = !status || !trim(*status).empty();
  co_return rpc::SourceProvenance{std::string(rev), *committer_date, dirty};
}

}  // namespace ze::core
