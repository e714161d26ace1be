// The switch against the simulator: the events in order, the re-issue
// ladder of a dropped "vm.switch" stream (through a recording sleep, so
// nothing waits), a cancel while `git` reads the tree's provenance, and the
// request's own checks with their exact texts.
#include "sdk_core/switch/switch_awaitable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client_sim_test.h"
#include "sdk_core/switch/slow_git.h"

// The process environment, which POSIX leaves to the program to declare; the tests hand it to
// git_environment.
extern char** environ;

namespace ze::core::switching {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::control;
using test::run_coro;
using test::sim;

constexpr const char* kReissueWarn = "vm.switch stream dropped; re-issuing the switch";
// How a stream the platform reset (code 0) reads, with its sources.
constexpr std::string_view kStreamFraming = "stream framing error: ";
// Checked together with kStreamFraming as the two ends of the error text, which leaves the wording
// between them open.
constexpr std::string_view kResetCause = "stream reset by peer with code 0";
const std::string kInstallable = ".#nixosConfigurations.web.config.system.build.toplevel";

// Fixture for the switch tests: each test gets its own temporary source tree and the id of the
// simulator's machine "web". run() fills `events` and recording_sleep() fills `sleeps`, so a test
// drives one switch and then reads both records next to the simulator's call log.
class Switch : public test::ClientSimTest {
 protected:
  void SetUp() override {
    ClientSimTest::SetUp();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ze-switch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolved to its canonical form because the provenance test compares the path `git` is given
    // with this string exactly, and a symlink on the way to the directory could make the two
    // differ.
    root = fs::canonical(pattern).string();
    std::ofstream(root + "/flake.nix") << "{ }\n";
    // The machine's id is looked up by name in the simulator's own model; the assertion after the
    // loop stops the test early if no machine is called "web".
    const test::Json model = control().command(R"({"cmd": "model"})");
    for (const auto& m : model["model"]["machines"].array) {
      if (m["name"].string == "web") web = m["id"].string;
    }
    ASSERT_FALSE(web.empty());
  }
  void TearDown() override {
    fs::remove_all(root);
    ClientSimTest::TearDown();
  }

  // Finishes without suspending, so a back-off costs no time and leaves its length behind. The
  // lambda keeps `this`, so the fixture has to outlive the switch that uses it. `sleeps` adds up
  // over the whole test, whereas run() clears `events`.
  SleepFn recording_sleep() {
    return [this](std::chrono::nanoseconds d) -> asio::awaitable<void> {
      sleeps.push_back(d);
      co_return;
    };
  }

  // Drives one switch to its end and returns its result. The last argument is the cancel watch;
  // null here, while the cancel tests spawn the switch themselves so they can act while it is
  // still going.
  Result<std::string, SdkError> run(SwitchRequest request) {
    events.clear();
    SwitchSink sink = [this](BuildEvent e) { events.push_back(std::move(e)); };
    return run_coro(io, switch_with_progress(*client(), std::move(request), sink, git_environment(environ),
                                             recording_sleep(), nullptr));
  }
  // The workdir "." is the root of the tree itself, and the empty list means no input overrides.
  SwitchRequest request() const { return SwitchRequest{web, root, ".", kInstallable, {}}; }

  // Picks out the re-issue notices: an Output event counts when its stdout is empty, and one with
  // stdout bytes is skipped even if it has stderr as well.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* o = std::get_if<build_event::Output>(&e); o && o->stdout_.empty()) {
        out.emplace_back(o->stderr_.begin(), o->stderr_.end());
      }
    }
    return out;
  }
  // `sink` here is the inherited member that records spans, not the SwitchSink that run() and the
  // cancel tests name the same way.
  std::vector<std::string> sink_spans() const {
    std::vector<std::string> out;
    for (const auto& span : sink->spans()) out.push_back(span.name);
    return out;
  }
  // Counts the entries of the simulator's log for one operation; each comparison adds 0 or 1.
  std::size_t calls(std::string_view op) {
    std::size_t n = 0;
    for (const auto& e : control().log()) n += e["op"].string == op;
    return n;
  }

  std::string root;
  std::string web;
  // One entry per back-off taken through recording_sleep(), in order.
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<BuildEvent> events;
};

// The undisturbed path: one upload, one stream, no pause and no warning. The list is compared
// whole, so an added, missing or reordered event fails the test.
TEST_F(Switch, EventsInOrder) {
  auto system = run(request());
  ASSERT_TRUE(system) << system.error().chain();
  EXPECT_TRUE(system->starts_with("/nix/store/") && system->ends_with("-nixos-system-web")) << *system;
  std::vector<std::string> kinds;
  for (auto& e : events) kinds.push_back(switch_item_to_record(e).kind);
  // The agent's capabilities make no event.
  const std::vector<std::string> expected = {"uploading_source", "source_progress", "source_progress",
                                             "uploaded_source",  "phase",           "phase",
                                             "output",           "graph",           "phase",
                                             "phase",            "phase"};
  EXPECT_EQ(kinds, expected);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(events_named(kReissueWarn).empty());
}

TEST_F(Switch, ReissuesADroppedStreamFourTimes) {
  // The last argument picks the attempt the fault applies to, so attempts 1 to 4 are reset and the
  // fifth goes through.
  for (int attempt = 1; attempt <= 4; ++attempt) control().fault("vm.switch", R"({"kind": "reset", "code": 0})", attempt);
  auto system = run(request());
  ASSERT_TRUE(system) << system.error().chain();
  EXPECT_EQ(calls("vm.switch"), 5u);
  // A re-issue repeats the "vm.switch" call alone: the uploaded source and the machine lookup of
  // the first attempt are reused.
  EXPECT_EQ(calls("ingest"), 1u);
  EXPECT_EQ(calls("vm.get"), 1u);
  // 500, 2000, 8000 and 8000 ms, each less up to a fifth.
  const std::chrono::milliseconds full[] = {500ms, 2000ms, 8000ms, 8000ms};
  ASSERT_EQ(sleeps.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The jitter shortens a pause and does not lengthen it: 500 ms may come out as 400 to 500 ms,
    // and 8000 ms as 6400 to 8000 ms.
    EXPECT_LE(sleeps[i], full[i]) << i;
    EXPECT_GE(sleeps[i], full[i] * 8 / 10) << i;
  }
  // Each warning and notice names the failed attempt, its error (the reset
  // stream, with its sources) and the pause slept after it.
  const auto lines = notices();
  const auto warnings = events_named(kReissueWarn);
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(warnings.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The log field counts the attempt that failed, the notice below the one about to start: for i
    // = 0 they read 1 and "attempt 2 of 5", for i = 3 they read 4 and "attempt 5 of 5".
    EXPECT_EQ(test::field_of(warnings[i].fields, "attempt"), std::to_string(i + 1));
    EXPECT_EQ(test::field_of(warnings[i].fields, "backoff"), duration_debug(sleeps[i]));
    const std::string error = test::field_of(warnings[i].fields, "error").value_or("");
    // The reset may overtake the open reply, whose bytes the stream then
    // drops: the failure is the framing error of either read.
    EXPECT_TRUE(error.starts_with(kStreamFraming) && error.ends_with(kResetCause)) << error;
    EXPECT_EQ(lines[i], "\nze: switch stream lost (" + error + "); re-issuing the switch (attempt " +
                            std::to_string(i + 2) + " of 5); finished build steps are reused from the VM's nix store\n");
  }
}

// The fifth failure, not an earlier one, is what the switch returns: the
// first four reset the stream, the fifth ends it before the reply.
TEST_F(Switch, TheFifthFailureIsReturned) {
  for (int attempt = 1; attempt <= 4; ++attempt) control().fault("vm.switch", R"({"kind": "reset", "code": 0})", attempt);
  // A different fault from the first four, so that the returned error shows which attempt it came
  // from.
  control().fault("vm.switch", R"({"kind": "end_before_reply"})", 5);
  auto system = run(request());
  ASSERT_FALSE(system);
  // The error is looked into by type: a Frame on the outside, with the end of the stream as its
  // source. A reset from an earlier attempt would not hold UnexpectedEof here.
  const auto* frame = system.error().as<sdk_error::Frame>();
  ASSERT_NE(frame, nullptr) << system.error().chain();
  EXPECT_NE(frame->source.as<rpc_transport::stream_error::UnexpectedEof>(), nullptr) << system.error().chain();
  EXPECT_EQ(calls("vm.switch"), 5u);
  // Five attempts have four gaps between them; after the last failure there is neither a pause nor
  // a notice.
  EXPECT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(notices().size(), 4u);
}

// A cancel during the back-off before a re-issue ends the pause at once:
// the pause here would last an hour.
TEST_F(Switch, ACancelDuringTheBackOffEndsItAtOnce) {
  control().fault("vm.switch", R"({"kind": "reset", "code": 0})", 1);
  bool pausing = false;
  SleepFn hour = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
    // Set before the coroutine suspends, so the test can tell that the switch has reached its
    // back-off and cancel at that point, not earlier.
    pausing = true;
    co_await runtime_sleep(std::chrono::hours(1));
  };
  // Declared before the watch built from it, so it is destroyed after the watch.
  CallCancel cancel;
  CancelWatch watch(cancel);
  SwitchSink sink = [](BuildEvent) {};
  bool done = false;
  // Starts as a success, so the later check for a failure passes only if the coroutine has stored
  // one.
  Result<std::string, SdkError> outcome = std::string();
  // Spawned detached, so the result comes back through `outcome` and `done`, which the lambda
  // holds by reference along with the sink, the sleep and the watch.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a temporary argument twice inside a co_await.
        auto op = switch_with_progress(*client(), request(), sink, git_environment(environ), hour, &watch);
        outcome = co_await std::move(op);
        done = true;
      },
      asio::detached);
  ASSERT_TRUE(test::run_until(io, [&] { return pausing; }, 10s));
  cancel.cancel();
  // Two seconds against a pause of an hour: the switch can end in time only if the cancel breaks
  // into the sleep.
  ASSERT_TRUE(test::run_until(io, [&] { return done; }, 2s));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_code(outcome.error()), ErrorCode::cancelled);
  // The one call is the attempt that was reset; the cancelled switch issues no second one.
  EXPECT_EQ(calls("vm.switch"), 1u);
}

// A switch given up while `git` reads the tree's provenance (here a `git`
// that takes a second and notes each run) ends there: no further `git`
// run, no upload announced or opened, no switch.
TEST_F(Switch, ACancelWhileGitReadsTheProvenanceEndsTheSwitchThere) {
  // The quotes keep the path one word for the shell that std::system starts.
  const std::string git = "git -C '" + root + "' ";
  // `git log` needs a head commit to read, so the tree becomes a repository with one commit. The
  // name and email are given on the command line because a commit needs an identity and the
  // machine running the test may have none configured.
  ASSERT_EQ(std::system((git + "init -q && " + git + "add flake.nix && " + git +
                         "-c user.name=t -c user.email=t@t commit -qm c")
                            .c_str()),
            0);
  // Created after the setup commands, so their `git` runs are not among those noted, and before
  // git_environment reads the environment below.
  test::SlowGit git_runs;  // each `git` is spawned through PATH

  CallCancel cancel;
  CancelWatch watch(cancel);
  SwitchSink sink = [this](BuildEvent e) { events.push_back(std::move(e)); };
  const GitEnv env = git_environment(environ);
  bool done = false;
  Result<std::string, SdkError> outcome = std::string();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a temporary argument twice inside a co_await.
        auto op = switch_with_progress(*client(), request(), sink, env, recording_sleep(), &watch);
        outcome = co_await std::move(op);
        done = true;
      },
      asio::detached);
  // Both waits are stored and asserted only after the second. An assertion between them would
  // leave the test on failure without cancelling, while the coroutine still holds references to
  // these locals.
  const bool reading = test::run_until(io, [&] { return git_runs.started(); }, 10s);
  cancel.cancel();
  const bool ended = test::run_until(io, [&] { return done; }, 10s);
  ASSERT_TRUE(reading);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_code(outcome.error()), ErrorCode::cancelled) << outcome.error().chain();
  // The head commit's `git log` alone: not the status that would follow it.
  EXPECT_EQ(git_runs.runs(), "-c core.fsmonitor=false -C " + root + " log -1 --format=%H%n%ct\n");
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(events.empty()) << switch_item_to_record(events.front()).kind;
  // Spans show work that was begun even if no call reached the simulator, so they are checked as
  // well as the call log.
  for (const auto& span : sink_spans()) {
    EXPECT_NE(span, "upload_source_with_progress");
    EXPECT_NE(span, "cas_call");
  }
  // The condition is false throughout, so this just keeps the io context running for 200 ms; a
  // call started late would then show in the log before the counts are taken.
  test::run_until(io, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(calls("ingest"), 0u);
  EXPECT_EQ(calls("vm.switch"), 0u);
}

// An error the platform answers with is a verdict on the request, unlike a lost stream, so the
// switch returns it after one call with no pause, notice or warning.
TEST_F(Switch, APlatformRefusalIsNotReissued) {
  control().fault("vm.switch", R"({"kind": "error", "error": {"InvalidRequest": {"message": "bad flake"}}})");
  auto system = run(request());
  ASSERT_FALSE(system);
  ASSERT_NE(system.error().as<sdk_error::Rpc>(), nullptr) << system.error().chain();
  EXPECT_EQ(calls("vm.switch"), 1u);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(events_named(kReissueWarn).empty());
}

// Calls check_switch_request directly, without the simulator. A refusal takes the form of a failed
// local `nix build`, so the command shown in the text is part of what is compared.
TEST(SwitchRequestChecks, ExactDisplays) {
  // Prefix of the refusals about the workdir and the inputs, whose command leaves out the
  // installable; a refused installable is shown as an argument of its own.
  const std::string nix = "local command [\"nix\", \"build\"] exited with 1: ";
  struct Row {
    SwitchRequest request;
    std::string display;  // empty: passes
  };
  // Fixes the machine and source, which these rows do not vary, and takes the installable before
  // the workdir, the reverse of their order in SwitchRequest.
  const auto req = [](std::string installable, std::string workdir,
                      std::vector<std::pair<std::string, std::string>> inputs = {}) {
    return SwitchRequest{"vm", "src", std::move(workdir), std::move(installable), std::move(inputs)};
  };
  // Paths are judged by component: "." is accepted anywhere, ".." is refused even in "a/../b",
  // which would stay below the root, and "..." is an ordinary name. The row with a NUL gives its
  // length, 3, because a string built from the bare literal would end at the NUL; it is refused
  // with the same text as a blank installable.
  const Row rows[] = {
      {req("x", "."), ""},
      {req("x", "a/./b"), ""},
      {req("x", "./a"), ""},
      {req("", "."), "local command [\"nix\", \"build\", \"\"] exited with 1: installable must be non-empty"},
      {req(" \t", "."), "local command [\"nix\", \"build\", \" \\t\"] exited with 1: installable must be non-empty"},
      {req(std::string("a\0b", 3), "."),
       "local command [\"nix\", \"build\", \"a\\0b\"] exited with 1: installable must be non-empty"},
      {req("x", ""), nix + "source workdir must be a non-empty relative path below the source root"},
      {req("x", "/x"), nix + "source workdir must be a non-empty relative path below the source root"},
      {req("x", "a/../b"), nix + "source workdir must be a non-empty relative path below the source root"},
      {req("x", "..."), ""},
      {req("x", ".", {{"nixpkgs", "vendor/nixpkgs"}, {"a.b_c/d-e", "."}}), ""},
      {req("x", ".", {{"bad name", "x"}}), nix + "override input name is invalid: bad name"},
      {req("x", ".", {{"a:b", "x"}}), nix + "override input name is invalid: a:b"},
      {req("x", ".", {{"", "x"}}), nix + "override input name is invalid: "},
      {req("x", ".", {{"ok", "../x"}}), nix + "override input path must be a non-empty relative path below the source root"},
      // The workdir is checked before the inputs.
      {req("x", "/", {{"bad name", "x"}}), nix + "source workdir must be a non-empty relative path below the source root"},
  };
  for (const Row& row : rows) {
    auto checked = check_switch_request(row.request);
    if (row.display.empty()) {
      EXPECT_TRUE(checked) << row.request.installable << " " << row.request.workdir << ": "
                           << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << row.display;
      EXPECT_EQ(checked.error().to_string(), row.display);
      // Whichever rule a request breaks, the caller sees the same code; only the text tells the
      // cases apart.
      EXPECT_EQ(error_code(checked.error()), ErrorCode::local_command_failed);
    }
  }
}

// The ids are passed apart from the request, whose own "vm" and "src" are not parsed here. Without
// provenance the slot stays empty instead of holding a default value.
TEST(SwitchRequest, SlotsWithAndWithoutProvenance) {
  const SwitchRequest r{"vm", "src", "sub", "x", {{"nixpkgs", "vendor"}}};
  const codec::Uuid vm{1}, source{2};
  auto bare = switch_request(vm, source, r, std::nullopt);
  EXPECT_FALSE(bare.provenance);
  EXPECT_FALSE(bare.extra_var);
  EXPECT_EQ(bare.workdir.bytes, "sub");
  ASSERT_EQ(bare.override_inputs.size(), 1u);
  EXPECT_EQ(bare.override_inputs[0].path.bytes, "vendor");
  auto with = switch_request(vm, source, r, rpc::SourceProvenance{"abc", 5, true});
  EXPECT_EQ(with.provenance->committer_date, 5);
}

// Checks how each event becomes the flat record a caller sees, then the two records that can close
// a switch.
TEST(SwitchFrames, KindsAndMessages) {
  // Mostly distinct numbers, so a swapped field shows in the message: 10 of 20 bytes processed, 4
  // uploaded, 3 files in total, 2 round trips.
  upload::UploadProgress p{10, 4, 20, 1, 3, 1, 2};
  struct Row {
    BuildEvent event;
    const char* kind;
    const char* message;
  };
  // Two rows cover the odd cases: a phase number with no name, 99, reads "unknown", and a fetch
  // whose total is not known drops the "of 20" part.
  const Row rows[] = {
      {build_event::UploadingSource{}, "uploading_source", "uploading the source tree"},
      {build_event::SourceProgress{p}, "source_progress",
       "uploading source: 1 of 3 files processed in 2 round trips, 10 of 20 bytes processed, 4 uploaded"},
      {build_event::UploadedSource{}, "uploaded_source", "source tree uploaded"},
      {build_event::Phase{rpc::SwitchPhase::importing_closure}, "phase", "importing_closure"},
      {build_event::Phase{static_cast<rpc::SwitchPhase>(99)}, "phase", "unknown"},
      {build_event::ResolvePhase{}, "resolve_phase", "resolving flake inputs"},
      {build_event::Graph{}, "graph", "build graph updated"},
      {build_event::FetchStarted{3}, "fetch_started", "fetching input 3"},
      {build_event::FetchProgress{3, 10, 20}, "fetch_progress", "input 3: 10 of 20 bytes"},
      {build_event::FetchProgress{3, 10, std::nullopt}, "fetch_progress", "input 3: 10 bytes"},
      {build_event::FetchFinished{3}, "fetch_finished", "fetched input 3"},
      {build_event::MaterializeProgress{1, 2, 3, 4}, "materialize_progress", "materializing source: 1 of 2 files, 3 of 4 bytes"},
  };
  for (const Row& row : rows) {
    SwitchProgress frame = switch_item_to_record(row.event);
    EXPECT_EQ(frame.kind, row.kind);
    EXPECT_EQ(frame.message, row.message);
    // Only the "phase" kind fills the phase field; "resolve_phase" is a kind of its own and leaves
    // it empty.
    EXPECT_EQ(frame.phase.has_value(), frame.kind == "phase");
    // A record made from an event does not end the switch; the closing record comes from
    // switch_terminal.
    EXPECT_FALSE(frame.finished || frame.system || frame.error);
  }
  // Output arrives as raw bytes but the record holds text: 0xff cannot occur in UTF-8 and turns
  // into U+FFFD, the bytes EF BF BD.
  SwitchProgress output = switch_item_to_record(build_event::Output{{'o', 'k'}, {'a', 0xff}});
  EXPECT_EQ(output.stdout_, "ok");
  EXPECT_EQ(output.stderr_, "a\xef\xbf\xbd");

  SwitchProgress done = switch_terminal(std::string("/nix/store/abc-sys"));
  EXPECT_EQ(done, (SwitchProgress{"finished", "activated /nix/store/abc-sys", std::nullopt, "", "",
                                  "/nix/store/abc-sys", std::nullopt, true}));
  // A failure is finished too, so a reader needs `system` or `error` to tell the outcomes apart.
  // The same text goes into both `error` and `message`, with the kind of error in brackets at its
  // end.
  SwitchProgress failed = switch_terminal(fail(SdkError(sdk_error::LocalCommandFailed{{"ze", "switch"}, 1, "VM x has no region"})));
  EXPECT_TRUE(failed.finished && !failed.system);
  EXPECT_EQ(failed.error, failed.message);
  EXPECT_EQ(failed.message, "local command [\"ze\", \"switch\"] exited with 1: VM x has no region [LocalCommandFailed]");
}

}  // namespace
}  // namespace ze::core::switching
