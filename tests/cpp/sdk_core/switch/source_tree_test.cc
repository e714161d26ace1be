/*
 * Exercises the code that turns a source directory into a sorted file list and, where git can
 * supply one, a commit identity. The fixture gives each test an empty directory; write() and sh()
 * fill it, then list() or provenance() runs the coroutine to its end on an io_context of its own.
 * The environment handed over has been through git_environment, so GIT_DIR and its like do not
 * redirect git. Expected lists are written in source_path_less order, so results are compared
 * without sorting them first.
 */
#include "sdk_core/switch/source_tree_awaitable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "rpc_transport/quic/run_coro.h"

extern char** environ;

namespace ze::core {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

// A scratch directory outside any work tree, removed afterwards.
class SourceTree : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ze-source-tree-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolving links here keeps the expected paths equal to what canonical_source_dir returns,
    // even where /tmp is itself a link.
    root_ = fs::canonical(pattern).string();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void write(const std::string& rel, const std::string& text = "x") {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel)) << text;
  }

  // Runs a shell command in `rel` with a fixed identity and dates, so
  // commits need no configuration of the machine.
  void sh(const std::string& rel, const std::string& command) {
    // The two dates lie 123 seconds apart, so the provenance test can tell the committer date from
    // the author date.
    const std::string full =
        "cd '" + path(rel) + "' && export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
        "GIT_COMMITTER_EMAIL=t@t GIT_AUTHOR_DATE='@1700000000 +0000' "
        "GIT_COMMITTER_DATE='@1700000123 +0000' && " + command + " >/dev/null 2>&1";
    // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  void git_init(const std::string& rel) { sh(rel, "git init -q -b main ."); }

  Result<Files, SdkError> list(const GitEnv& env) {
    boost::asio::io_context io;
    return test::run_coro(io, list_source_files(root_, env, nullptr));
  }
  // Reads environ at the time of the call, so a PATH changed by the test takes effect.
  Result<Files, SdkError> list() { return list(git_environment(environ)); }

  std::optional<rpc::SourceProvenance> provenance() {
    boost::asio::io_context io;
    return test::run_coro(io, git_head_and_dirty(root_, git_environment(environ), nullptr));
  }

  std::string root_;
};

TEST(SourcePathOrder, ComparesComponentByComponent) {
  Files paths{"a.b", "a-b", "a/b", "a", "b//c/", "b/c/d", "B"};
  std::stable_sort(paths.begin(), paths.end(), source_path_less);
  // As plain bytes '-' (2D) and '.' (2E) come before '/' (2F), which would put "a/b" last of the
  // three. By component, "a" is a prefix of "a-b" and sorts first, so "a/b" leads. "b//c/" counts
  // as b, c and so precedes "b/c/d".
  EXPECT_EQ(paths, (Files{"B", "a", "a/b", "a-b", "a.b", "b//c/", "b/c/d"}));
  EXPECT_FALSE(source_path_less("a//b/", "a/b"));  // same components
  EXPECT_FALSE(source_path_less("a/b", "a//b/"));
  // The first byte of the second path is C3, or 195, above 'z' at 122. Read as a signed char it
  // would be -61 and sort first.
  EXPECT_TRUE(source_path_less("z", "\xc3\xa9"));  // bytes compare unsigned
}

TEST(GitEnvironment, DropsTheRepositoryLocatingVariables) {
  const char* env[] = {"PATH=/bin", "GIT_DIR=/elsewhere", "GIT_WORK_TREE=/w", "GIT_INDEX_FILE=/i",
                       "GIT_CONFIG_COUNT=1", "GIT_AUTHOR_NAME=kept", "HOME=/h", nullptr};
  // GIT_AUTHOR_NAME stays, so the filter cannot simply drop everything that begins with GIT_. The
  // remaining entries keep their order.
  EXPECT_EQ(git_environment(env), (GitEnv{"PATH=/bin", "GIT_AUTHOR_NAME=kept", "HOME=/h"}));
}

TEST_F(SourceTree, CanonicalDirectoryOrTheExactErrors) {
  write("file");
  fs::create_directory(path("dir"));
  fs::create_directory_symlink(path("dir"), path("link"));
  auto ok = canonical_source_dir(path("link/../link"));
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(*ok, path("dir"));

  auto not_dir = canonical_source_dir(path("file"));
  ASSERT_FALSE(not_dir);
  auto* failed = std::get_if<sdk_error::LocalCommandFailed>(&not_dir.error().value());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->command, (std::vector<std::string>{"source", path("file")}));
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_EQ(failed->stderr_text, "source path must be a directory: " + path("file"));

  // A NUL byte must not cut the path short and resolve its prefix.
  for (const std::string& bad : {path("missing"), path("dir") + std::string("\0x", 2)}) {
    // The second path is built with an explicit length of 2, which keeps the NUL and the x after
    // it.
    auto missing = canonical_source_dir(bad);
    ASSERT_FALSE(missing);
    auto* io = std::get_if<sdk_error::LocalCommandIo>(&missing.error().value());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->command, (std::vector<std::string>{"canonicalize", bad}));
  }
}

TEST_F(SourceTree, GitListsWhatTheWorkTreeHolds) {
  git_init("");
  write(".gitignore", "ignored.txt\nbuild/\n");
  write("tracked");
  write("gone");
  write("a.b");
  write("a-b");
  write("a/b");
  sh("", "git add -A && git commit -qm one");
  fs::remove(path("gone"));        // tracked, deleted: skipped
  write("ignored.txt");            // ignored: stays local
  write("build/out.o");
  write("untracked");              // untracked, not ignored: listed
  // Listed under its own name, beside its target.
  fs::create_symlink("tracked", path("link"));
  auto files = list();
  ASSERT_TRUE(files) << files.error().chain();
  EXPECT_EQ(*files, (Files{".gitignore", "a/b", "a-b", "a.b", "link", "tracked", "untracked"}));
}

TEST_F(SourceTree, NestedRepositoriesAndSubmodules) {
  git_init("");
  write("top");
  write("nested/inner");
  // The write above has to come first: it creates the directory that sh() changes into.
  git_init("nested");
  sh("nested", "git add -A && git commit -qm inner");
  auto files = list();
  ASSERT_TRUE(files) << files.error().chain();
  // The outer repository never added "nested", yet its file appears with the prefix, so the
  // listing has to descend into the inner repository.
  EXPECT_EQ(*files, (Files{"nested/inner", "top"}));

  // A submodule recorded in the index but never checked out.
  sh("", "git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
  // The directory exists but holds no repository, as after a clone that did not initialize its
  // submodules.
  fs::create_directory(path("sub"));
  auto missing = list();
  ASSERT_FALSE(missing);
  auto* sub = std::get_if<sdk_error::SubmoduleNotInitialized>(&missing.error().value());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->path, "sub");
}

TEST_F(SourceTree, WalksWhenThereIsNoWorkTreeOrNoGit) {
  write(".hidden");
  write("build/out.o");
  write("deep/.git/config");  // ".git" is skipped at any depth
  write("deep/x/y");
  write("outside/file");
  // The link must appear as one entry. Following it would add "deep/linked/file" to the list.
  fs::create_directory_symlink(path("outside"), path("deep/linked"));
  auto files = list();
  ASSERT_TRUE(files) << files.error().chain();
  const Files walked{".hidden", "build/out.o", "deep/linked", "deep/x/y", "outside/file"};
  EXPECT_EQ(*files, walked);

  // Inside a work tree but without `git` on the search path: walked too,
  // ignored files included.
  git_init("");
  write(".gitignore", "build/\n");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  auto no_git = list();
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests without git.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(no_git) << no_git.error().chain();
  Files expected = walked;
  expected.insert(expected.begin(), ".gitignore");
  EXPECT_EQ(*no_git, expected);
}

TEST_F(SourceTree, OtherGitFailuresAreErrors) {
  git_init("");
  write("f");
  sh("", "git add -A && git commit -qm one");
  // Git still finds the repository but cannot read its index. This must surface as an error, not
  // fall back to the walk used when there is no work tree.
  std::ofstream(path(".git/index")) << "not an index";
  auto files = list();
  ASSERT_FALSE(files);
  auto* failed = std::get_if<sdk_error::LocalCommandFailed>(&files.error().value());
  ASSERT_NE(failed, nullptr) << files.error().chain();
  EXPECT_EQ(failed->command, (std::vector<std::string>{"git", "-C", root_, "ls-files"}));
  EXPECT_NE(failed->exit_code, 0);
  // back() on an empty string is undefined, so this check has to stop the test first.
  ASSERT_FALSE(failed->stderr_text.empty());
  EXPECT_NE(failed->stderr_text.back(), '\n');  // trimmed
}

TEST_F(SourceTree, GitReadsOnlyTheDirectorysOwnRepositoryAndRunsNoHook) {
  git_init("");
  write("mine");
  sh("", "git add -A && git commit -qm one");
  // A monitor hook the repository asks for must not run.
  write("hook.sh", "#!/bin/sh\ntouch '" + path("hook-ran") + "'\n");
  // The hook must be executable, or its absence from the run would prove nothing.
  fs::permissions(path("hook.sh"), fs::perms::owner_all);
  sh("", "git add hook.sh && git commit -qm hook");
  // Set only after the last commit here, so that the test's own git add and commit cannot trigger
  // the hook and leave the marker file.
  sh("", "git config core.fsmonitor '" + path("hook.sh") + "'");
  // The caller's environment points at another repository.
  write("other/theirs");
  git_init("other");
  sh("other", "git add -A && git commit -qm other");
  GitEnv env = git_environment(environ);
  std::vector<const char*> raw;
  // raw holds pointers into env and git_dir, so both must stay alive and unchanged until
  // git_environment has read them. The null pushed last ends the array, as in environ.
  for (auto& e : env) raw.push_back(e.c_str());
  const std::string git_dir = "GIT_DIR=" + path("other/.git");
  raw.push_back(git_dir.c_str());
  raw.push_back(nullptr);
  auto files = list(git_environment(raw.data()));
  ASSERT_TRUE(files) << files.error().chain();
  // Had GIT_DIR taken effect, the index read would have been that of "other", which does not hold
  // "mine". "other/theirs" is listed as part of a nested repository.
  EXPECT_EQ(*files, (Files{"hook.sh", "mine", "other/theirs"}));
  EXPECT_FALSE(fs::exists(path("hook-ran")));
}

TEST_F(SourceTree, Provenance) {
  EXPECT_EQ(provenance(), std::nullopt);  // not a repository
  git_init("");
  EXPECT_EQ(provenance(), std::nullopt);  // no commit yet
  write("f");
  sh("", "git add -A && git commit -qm one");
  auto clean = provenance();
  ASSERT_TRUE(clean);
  // A full SHA-1 commit id in hexadecimal.
  EXPECT_EQ(clean->rev.size(), 40u);
  EXPECT_EQ(clean->committer_date, 1700000123);
  EXPECT_FALSE(clean->dirty);
  // An untracked file is enough to make the tree dirty; the commit, and so rev, stays the same.
  write("new");
  auto dirty = provenance();
  ASSERT_TRUE(dirty);
  EXPECT_EQ(dirty->rev, clean->rev);
  EXPECT_TRUE(dirty->dirty);
}

}  // namespace
}  // namespace ze::core
