// The source upload against the simulator's content store: the frames as
// the store sees them (its notes), what travels the second time, the
// progress reports, every way the store's answers can disagree with the
// offer, and that any failure resets the call instead of finishing it.
#include "sdk_core/switch/source_upload.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "chunking/cdc.h"
#include "rpc_transport/rpc_sim.h"
#include "rpc_types/catalogue.h"
#include "runtime/blocking_pool.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/client_sim_test.h"
#include "sdk_core/switch/slow_git.h"

extern char** environ;

namespace ze::core::upload {
namespace {

namespace fs = std::filesystem;
using test::control;
using test::Json;
using test::run_coro;
using test::sim;
using Success = rpc::cas::ingest::Success;

// Random bytes cut at the end of their `chunks`-th chunk: exactly that many
// chunks (checked, not assumed).
std::string chunked_data(std::size_t chunks, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> data((chunks + 2) * 262144);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const auto ranges = cdc_chunk(data, kCdcParams);
  data.resize(ranges.at(chunks - 1).offset + ranges.at(chunks - 1).length);
  EXPECT_EQ(cdc_chunk(data, kCdcParams).size(), chunks);
  return std::string(data.begin(), data.end());
}

class SourceUpload : public test::ClientSimTest {
 protected:
  void SetUp() override {
    ClientSimTest::SetUp();
    char pattern[] = "/tmp/ze-upload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = fs::canonical(pattern).string();
  }
  void TearDown() override {
    fs::remove_all(root);
    ClientSimTest::TearDown();
  }

  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << bytes;
  }

  Result<Success, SdkError> upload(CancelWatch* cancel = nullptr) {
    reports.clear();
    UploadSink sink = [this](const UploadProgress& p) { reports.push_back(p); };
    return run_coro(io, cas_call(*client(), root, "us-west-1", git_environment(environ), sink, cancel));
  }

  // Starts an upload that `watch` (when given) can give up; `done` turns
  // true when it has ended, with its outcome in `outcome`.
  void start_upload(CancelWatch* watch = nullptr) {
    boost::asio::co_spawn(
        io,
        [this, watch]() -> boost::asio::awaitable<void> {
          // The call refers to its arguments: each lives here until it ends.
          // (Named, not temporaries: g++ 12 destroys a temporary argument
          // twice inside a co_await.)
          const std::string region = "us-west-1";
          const GitEnv env = git_environment(environ);
          UploadSink sink = [](const UploadProgress&) {};
          auto call = cas_call(*client(), root, region, env, sink, watch);
          outcome = co_await std::move(call);
          done = true;
        },
        boost::asio::detached);
  }

  // What the last "ingest" call noted.
  Json notes() {
    Json all = control().command(R"({"cmd": "notes", "op": "ingest"})")["notes"];
    return all[all.array.size() - 1];
  }

  static std::vector<std::uint64_t> numbers(const Json& list) {
    std::vector<std::uint64_t> out;
    for (const auto& v : list.array) out.push_back(static_cast<std::uint64_t>(v.number));
    return out;
  }

  static std::string protocol_text(const SdkError& error) {
    const auto* frame = error.as<sdk_error::Frame>();
    const auto* p = frame ? frame->source.as<rpc_transport::stream_error::Protocol>() : nullptr;
    return p ? p->detail : "not a protocol error: " + error.chain();
  }

  std::string root;
  std::vector<UploadProgress> reports;
  bool done = false;
  Result<Success, SdkError> outcome = fail(CancelWatch::abandoned());
};

TEST_F(SourceUpload, FramesBatchesAndSequences) {
  const std::string big = chunked_data(40, 1);
  write("big", big);
  write("e", "");
  ASSERT_EQ(::symlink("e", (root + "/l").c_str()), 0);
  write("s", "small");
  ASSERT_EQ(::chmod((root + "/s").c_str(), 0755), 0);

  auto first = upload();
  ASSERT_TRUE(first) << first.error().chain();
  const std::uint64_t total = big.size() + 5;
  EXPECT_EQ(first->total_bytes, total);
  EXPECT_EQ(first->file_count, 4u);

  Json n = notes();
  EXPECT_FALSE(n["finished"].is_null());
  const Json& frames = n["frames"];
  ASSERT_EQ(frames.array.size(), 8u);
  struct Expect {
    const char* kind;
    const char* path;
  };
  const Expect order[] = {{"File", "big"}, {"Chunks", ""}, {"Chunks", ""}, {"File", "e"},
                          {"File", "l"},   {"File", "s"},  {"Chunks", ""}, {"End", ""}};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(frames[i]["kind"].string, order[i].kind) << i;
    if (*order[i].path) {
      EXPECT_EQ(frames[i]["path"].string, order[i].path) << i;
    }
  }
  EXPECT_EQ(frames[4]["link_target"].string, "e");
  EXPECT_TRUE(frames[0]["link_target"].is_null());
  EXPECT_EQ(static_cast<unsigned>(frames[5]["mode"].number), S_IFREG | 0755u);
  // 32 then 8 of one file; the next file's chunk goes on from 40.
  EXPECT_EQ(numbers(n["batches"]), (std::vector<std::uint64_t>{32, 8, 1}));
  EXPECT_EQ(numbers(frames[1]["sequences"]).front(), 0u);
  EXPECT_EQ(numbers(frames[2]["sequences"]).back(), 39u);
  EXPECT_EQ(numbers(frames[6]["sequences"]), (std::vector<std::uint64_t>{40}));
  EXPECT_EQ(numbers(frames[6]["offsets"]), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(frames[7]["total_bytes"].number, static_cast<double>(total));
  EXPECT_EQ(frames[7]["file_count"].number, 4.0);
  EXPECT_EQ(n["bodies"].array.size(), 41u);

  // One report per answered batch and per finished file; the last one
  // carries everything.
  ASSERT_EQ(reports.size(), 7u);
  const UploadProgress& last = reports.back();
  EXPECT_EQ(last, (UploadProgress{total, total, total, 4, 4, 2, 3}));
  EXPECT_EQ(reports[0].round_trips, 1u);
  EXPECT_EQ(reports[0].bytes_processed, reports[0].bytes_uploaded);

  // The store already holds every chunk: no body travels.
  auto second = upload();
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->cas_hash, first->cas_hash);
  EXPECT_TRUE(notes()["bodies"].array.empty());
  EXPECT_EQ(reports.back(), (UploadProgress{total, 0, total, 4, 4, 0, 3}));

  // The store rebuilt the files byte for byte.
  Json store = control().command(R"({"cmd": "store", "region": "us-west-1"})")["store"];
  const Json& files = store["sources"].object.front().value["files"];
  ASSERT_EQ(files.array.size(), 4u);
  EXPECT_EQ(files[0]["size"].number, static_cast<double>(big.size()));
  EXPECT_EQ(files[3]["size"].number, 5.0);
}

TEST_F(SourceUpload, EmptyTreeSendsOnlyTheEnd) {
  auto done = upload();
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->file_count, 0u);
  Json frames = notes()["frames"];
  ASSERT_EQ(frames.array.size(), 1u);
  EXPECT_EQ(frames[0]["kind"].string, "End");
  EXPECT_EQ(frames[0]["total_bytes"].number, 0.0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(SourceUpload, AnswersThatDisagreeWithTheOfferFailAndReset) {
  write("big", chunked_data(33, 2));
  struct Row {
    const char* fault;
    std::string message;
    bool reset;  // the store saw the client reset its stream
  };
  const Row rows[] = {
      {R"({"kind": "presence_extra"})", "upload_source presence count 33, expected 32", true},
      {R"({"kind": "presence_shift", "batch": 2})", "upload_source presence sequence 33, expected 32", true},
      {R"({"kind": "presence_stop", "after": 1, "then": "end"})",
       "upload_source presence channel closed before reply", false},
  };
  for (const Row& row : rows) {
    control().reset();
    control().fault("ingest", row.fault);
    auto failed = upload();
    ASSERT_FALSE(failed) << row.fault;
    EXPECT_EQ(protocol_text(failed.error()), row.message) << row.fault;
    test::run_until(io, [&] { return !notes()["client_reset"].is_null() || !row.reset; });
    Json n = notes();
    EXPECT_TRUE(n["finished"].is_null()) << row.fault;
    EXPECT_EQ(!n["client_reset"].is_null(), row.reset) << row.fault;
  }
}

TEST_F(SourceUpload, TheStoresOwnRefusalWins) {
  write("big", chunked_data(33, 3));
  control().fault("ingest",
                  R"({"kind": "presence_stop", "after": 1, "then": "error", )"
                  R"("error": {"InvalidRequest": {"message": "store is read-only"}}})");
  auto failed = upload();
  ASSERT_FALSE(failed);
  const auto* rpc = failed.error().as<sdk_error::Rpc>();
  ASSERT_NE(rpc, nullptr) << failed.error().chain();
  EXPECT_EQ(std::get<rpc::error::InvalidRequest>(rpc->error).message, "store is read-only");
}

TEST_F(SourceUpload, CancelResetsAHeldUpload) {
  write("big", chunked_data(33, 4));
  control().fault("ingest", R"({"kind": "presence_stop", "after": 0, "then": "hold"})");
  CallCancel cancel;
  CancelWatch watch(cancel);
  start_upload(&watch);
  // Cancel once the store holds the first offer unanswered.
  ASSERT_TRUE(test::run_until(io, [&] { return !notes()["batches"].is_null(); }));
  cancel.cancel();
  ASSERT_TRUE(test::run_until(io, [&] { return done; }));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_code(outcome.error()), ErrorCode::cancelled);
  EXPECT_TRUE(test::run_until(io, [&] { return !notes()["client_reset"].is_null(); }));
}

// The store stops reading (its stream gets no credit past the first window)
// while 16 MiB it lacks are offered and sent: the producer and the resolver
// wait for room and for answers. Given up there, the upload ends at once
// and the store sees the stream reset, never finished; the client is let go
// (the fixture checks that at the end).
TEST_F(SourceUpload, ACancelWhileTheUploadWaitsForRoomResetsAtOnce) {
  std::mt19937_64 rng(6);
  std::string data(16 << 20, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  write("big", data);
  control().fault("ingest", R"({"kind": "stall"})");
  CallCancel cancel;
  CancelWatch watch(cancel);
  start_upload(&watch);
  ASSERT_TRUE(test::run_until(io, [&] { return !notes()["frames"].array.empty(); }));
  test::run_until(io, [&] { return done; }, std::chrono::milliseconds(500));
  ASSERT_FALSE(done) << "the upload was not held";

  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel.cancel();
  ASSERT_TRUE(test::run_until(io, [&] { return done; }, std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(500));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_code(outcome.error()), ErrorCode::cancelled);
  EXPECT_TRUE(test::run_until(io, [&] { return !notes()["client_reset"].is_null(); }, std::chrono::seconds(2)));
  EXPECT_TRUE(notes()["finished"].is_null());
}

// A cancel that comes while the tree is listed (here by a `git` that takes
// a second) leaves the store unasked: no "ingest" call is opened after it,
// and the listing of the submodule that comes next is not started.
TEST_F(SourceUpload, ACancelWhileTheTreeIsListedSendsNothing) {
  write("f", "data");
  write("sub/g", "more");
  const std::string git = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
  ASSERT_EQ(std::system((git + "-C '" + root + "/sub' init -q && " + git + "-C '" + root + "/sub' add g && " + git +
                         "-C '" + root + "/sub' commit -qm s && " + git + "-C '" + root + "' init -q && " + git +
                         "-C '" + root + "' add f sub 2>/dev/null")
                            .c_str()),
            0);
  test::SlowGit git_runs;  // the listing spawns `git` through PATH

  CallCancel cancel;
  CancelWatch watch(cancel);
  start_upload(&watch);
  const bool listing = test::run_until(io, [&] { return git_runs.started(); });
  cancel.cancel();
  const bool ended = test::run_until(io, [&] { return done; });
  const std::string runs = git_runs.runs();
  ASSERT_TRUE(listing);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_code(outcome.error()), ErrorCode::cancelled);
  // The root's listing alone: none of the submodule's.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
  test::run_until(io, [] { return false; }, std::chrono::milliseconds(200));
  for (const auto& entry : control().log()) EXPECT_NE(entry["op"].string, "ingest");
}

// Every thread of the blocking pool held, as reads stalled on a mount
// would hold them: the upload announces the file, then waits for its open
// without holding the thread it runs on, so another call of the same
// client goes through meanwhile. (The client's transport is built first:
// the build reads its CA file on the pool.)
TEST_F(SourceUpload, AnEntryIsAnnouncedBeforeItsOpenWhichWaitsOnThePool) {
  write("f", "data");
  ASSERT_TRUE(run_coro(io, client()->transport()));
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  for (unsigned i = 0; i < runtime::kMaxBlockingThreads; ++i) {
    ASSERT_TRUE(runtime::detail::submit_blocking([gate] {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    }));
  }
  const auto release = [gate] {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };

  start_upload();
  const auto frames = [&] { return notes()["frames"]; };
  const bool announced = test::run_until(io, [&] { return frames().array.size() == 1; });
  if (!announced) {
    release();
    test::run_until(io, [&] { return done; });
  }
  ASSERT_TRUE(announced);
  EXPECT_EQ(frames()[0]["kind"].string, "File");
  EXPECT_EQ(frames()[0]["path"].string, "f");

  bool listed = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto op = call_unary<rpc::catalogue::RegionList>(*client(), rpc::ops::region::list::Request{}, runtime_sleep,
                                                         nullptr);
        auto regions = co_await std::move(op);
        listed = regions.has_value();
      },
      boost::asio::detached);
  EXPECT_TRUE(test::run_until(io, [&] { return listed; }));
  EXPECT_FALSE(done);
  EXPECT_EQ(frames().array.size(), 1u);

  release();
  ASSERT_TRUE(test::run_until(io, [&] { return done; }));
  ASSERT_TRUE(outcome) << outcome.error().chain();
  std::vector<std::string> kinds;
  for (const auto& f : frames().array) kinds.push_back(f["kind"].string);
  EXPECT_EQ(kinds, (std::vector<std::string>{"File", "Chunks", "End"}));
}

// Texts that are not UTF-8 cannot travel: the error names the text.
TEST_F(SourceUpload, LocalFailures) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"a link whose target is not UTF-8",
       [](const std::string& dir) { ASSERT_EQ(::symlink("bad\xff", (dir + "/l").c_str()), 0); }, "bad\xff"},
      {"a file whose name is not UTF-8",
       [](const std::string& dir) { std::ofstream(dir + "/n\xfe") << "data"; }, "n\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    c.make(root);
    auto failed = upload();
    ASSERT_FALSE(failed);
    const auto* not_utf8 = failed.error().as<sdk_error::SourcePathNotUtf8>();
    ASSERT_NE(not_utf8, nullptr) << failed.error().chain();
    EXPECT_EQ(not_utf8->path, c.text);
  }
}

// Refuses every open or read of one file, as the system would refuse a
// file it cannot give: the refused call fails with EPERM. Needs the right
// to watch the filesystem (root); `available()` says whether it has it.
class FileRefusal {
 public:
  FileRefusal(const std::string& path, std::uint64_t mask)
      : group_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)) {
    if (group_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    if (::fanotify_mark(group_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) return;
    answering_ = std::thread([this] { answer(); });
  }
  ~FileRefusal() {
    if (answering_.joinable()) {
      ::close(stop_[1]);
      stop_[1] = -1;
      answering_.join();
    }
    for (int fd : {group_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FileRefusal(const FileRefusal&) = delete;
  FileRefusal& operator=(const FileRefusal&) = delete;

  bool available() const { return answering_.joinable(); }

 private:
  void answer() {
    for (;;) {
      pollfd fds[] = {{group_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t n = ::read(group_, buffer, sizeof buffer);
      if (n <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        const fanotify_response refusal{event->fd, FAN_DENY};
        (void)!::write(group_, &refusal, sizeof refusal);
        ::close(event->fd);
      }
    }
  }

  int group_;
  int stop_[2] = {-1, -1};
  std::thread answering_;
};

// A file the system will not open fails with the open and its path; one it
// opens but will not read, with the read alone.
TEST_F(SourceUpload, AFileTheSystemRefusesNamesWhatFailed) {
  struct Case {
    const char* name;
    std::uint64_t refused;
    std::vector<std::string> command;
  } cases[] = {
      {"open", FAN_OPEN_PERM, {"open", "f"}},
      {"read", FAN_ACCESS_PERM, {"read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("f", "data");
    FileRefusal refusal(root + "/f", c.refused);
    if (!refusal.available()) GTEST_SKIP() << "no right to watch the filesystem here";
    auto failed = upload();
    ASSERT_FALSE(failed);
    const auto* io = failed.error().as<sdk_error::LocalCommandIo>();
    ASSERT_NE(io, nullptr) << failed.error().chain();
    EXPECT_EQ(io->command, c.command);
    EXPECT_EQ(io->source, std::strerror(EPERM)) << failed.error().chain();
  }
}

// A file is opened beneath the tree and never through a link, whichever
// component the link is.
TEST(OpenBeneath, FollowsNoLink) {
  char pattern[] = "/tmp/ze-beneath-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  fs::create_directories(root + "/tree/dir");
  fs::create_directories(root + "/outside");
  std::ofstream(root + "/tree/dir/file") << "x";
  std::ofstream(root + "/outside/file") << "y";
  ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/tree/linked").c_str()), 0);
  ASSERT_EQ(::symlink("dir/file", (root + "/tree/link").c_str()), 0);
  const int dir = ::open((root + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const int fd = open_beneath(dir, "dir/file");
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_LT(open_beneath(dir, "linked/file"), 0);
  EXPECT_LT(open_beneath(dir, "link"), 0);
  EXPECT_LT(open_beneath(dir, "../outside/file"), 0);

  // What was listed must be what is read: a FIFO put in a file's place,
  // or another file, is refused, and the FIFO is never opened (an open of
  // a special file can act: a device's driver runs, a FIFO's writer wakes).
  struct stat listed {};
  ASSERT_EQ(::lstat((root + "/tree/dir/file").c_str(), &listed), 0);
  auto same = open_listed_file(dir, "dir/file", listed);
  ASSERT_TRUE(same) << same.error().chain();
  char byte = 0;
  EXPECT_EQ(::read(*same, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  ::close(*same);
  ASSERT_EQ(::mkfifo((root + "/tree/pipe").c_str(), 0644), 0);
  struct stat fifo {};
  ASSERT_EQ(::lstat((root + "/tree/pipe").c_str(), &fifo), 0);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, (root + "/tree/pipe").c_str(), IN_OPEN), 0);
  for (const auto& [rel, st] : {std::pair<std::string, struct stat>{"pipe", fifo}, {"pipe", listed}}) {
    auto refused = open_listed_file(dir, rel, st);
    ASSERT_FALSE(refused);
    const auto* io = refused.error().as<sdk_error::LocalCommandIo>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->command, (std::vector<std::string>{"open", "pipe"}));
  }
  alignas(inotify_event) char events[4096];
  EXPECT_EQ(::read(opens, events, sizeof events), -1) << "the FIFO was opened";
  ::close(opens);
  std::ofstream(root + "/tree/other") << "z";
  EXPECT_FALSE(open_listed_file(dir, "other", listed));
  ::close(dir);
  fs::remove_all(root);
}

TEST(UploadBudget, PermitsPerBatch) {
  EXPECT_EQ(batch_permits(0), 1u);
  EXPECT_EQ(batch_permits(1023), 1u);
  EXPECT_EQ(batch_permits(1024), 2u);
  EXPECT_EQ(batch_permits(32ull * 262144), 8193u);
  EXPECT_EQ(batch_permits(1ull << 40), kInFlightPermits);
}

}  // namespace
}  // namespace ze::core::upload
