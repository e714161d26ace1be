// The spans the machine, guest and account operations leave, against the
// simulator: each operation's layers nest in the order they close, with
// their names, modules, levels and fields (a restore stream's lookup of
// its new machine after the restore's spans); and an operation whose client
// cannot build its transport fails with that error before entering any
// span of its own, or checking what it would check after the build.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "rpc_transport/rpc_sim.h"
#include "runtime/runtime.h"
#include "sdk_core/account/account.h"
#include "sdk_core/account/ci.h"
#include "sdk_core/account/groups.h"
#include "sdk_core/account/keys.h"
#include "sdk_core/account/observability.h"
#include "sdk_core/account/previews.h"
#include "sdk_core/account/regions.h"
#include "sdk_core/account/secrets.h"
#include "sdk_core/account/templates.h"
#include "sdk_core/account/usage.h"
#include "sdk_core/account/volumes.h"
#include "sdk_core/client_sim_test.h"
#include "sdk_core/guest/exec.h"
#include "sdk_core/guest/files.h"
#include "sdk_core/guest/forward.h"
#include "sdk_core/guest/local_forward.h"
#include "sdk_core/guest/logs.h"
#include "sdk_core/guest/shell.h"
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/create.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/readiness.h"
#include "sdk_core/machines/telemetry.h"
#include "sdk_core/switch/switch_stream.h"

namespace ze::core {
namespace {

using test::control;
using test::sim;
using tracing::Level;

// The same, for its error alone, or none.
template <class T, class Start>
std::optional<SdkError> outcome_of(Start start) {
  // T has to be named by the caller, since it cannot be deduced from start. The value of a success
  // is dropped, so a caller that needs it must call result_of itself.
  auto result = test::result_of<T>(std::move(start));
  if (result) return std::nullopt;
  return std::move(result).error();
}

using Operation = std::function<std::optional<SdkError>(const ClientHandle&, uuid::Uuid)>;

// Wraps a call in the common Operation signature, so that one table can hold operations with
// different result types. T must be the type that the operation completes with. An empty optional
// from the wrapped call means success.
template <class T, class Run>
Operation operation(Run run) {
  // run is captured by value because the returned function is kept in a table and called long
  // after operation has returned.
  return [run](const ClientHandle& client, uuid::Uuid vm) {
    return outcome_of<T>([&](Completion<T> done) { run(client, vm, std::move(done)); });
  };
}

// The same, for a caller that gives the call up before its body gets past
// its first wait: the build of the client's transport.
template <class T, class Run>
Operation given_up(Run run) {
  return [run](const ClientHandle& client, uuid::Uuid vm) -> std::optional<SdkError> {
    auto cancel = std::make_shared<CallCancel>();
    // The cancel is set before the operation starts, so the outcome does not depend on timing: the
    // operation finds the call already given up at its first wait.
    cancel->cancel();
    std::promise<Result<T, SdkError>> promise;
    auto future = promise.get_future();
    // The completion refers to the promise on this stack frame, so the frame must not end before
    // the completion has run.
    run(client, vm,
        Completion<T>([&promise](Result<T, SdkError> outcome) { promise.set_value(std::move(outcome)); }, cancel));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not finish";
      // Aborts instead of returning, because a return would destroy the promise while a late
      // completion could still write to it. The failure is added first so that the log says why
      // the process ended.
      std::abort();
    }
    auto result = future.get();
    // An operation that succeeds in spite of the cancel gives an empty optional, which the calling
    // test reports as a failure.
    if (result) return std::nullopt;
    return std::move(result).error();
  };
}

// What a closed span must look like. Field names are compared here but not their values; a row
// that cares about values lists them in Case::values.
struct SpanWant {
  const char* name;
  const char* target;
  Level level;
  // Compared as a whole vector, so the order of the fields counts as well as their names.
  std::vector<std::string> fields;
};

const SpanWant kSpanMe{"me", "ze_sdk_core::client", Level::info, {}};
const SpanWant kSpanGet{"get", "ze_sdk_core::vms", Level::info, {"id"}};
const SpanWant kSpanResolve{"resolve", "ze_sdk_core::vms", Level::info, {"vm"}};
const SpanWant kSpanResolveVm{"resolve_vm", "ze_sdk_core::vms", Level::debug, {"vm"}};
const SpanWant kSpanInfo{"info", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanList{"list", "ze_sdk_core::vms", Level::info, {}};
const SpanWant kSpanStartWithName{"start_with_name", "ze_sdk_core::branch", Level::info, {"vm_id"}};
// This span and kSpanIsReady share the name "system_ready" and differ in target and fields. A
// lookup by name finds both, so their order and target have to tell them apart.
const SpanWant kSpanQuestion{"system_ready", "ze_sdk_core::shell::open", Level::info, {"vm_id", "tier", "wait"}};
const SpanWant kSpanIsReady{"system_ready", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanWaitReady{"wait_ready", "ze_sdk_core::branch", Level::info, {"vm_id", "tier"}};
// The restore is covered by two spans. This one, of the client module, closes first and names the
// snapshot; kSpanRestore closes after it and names a machine.
const SpanWant kSpanRestoreFlow{"restore_snapshot_with_progress", "ze_sdk_core::client", Level::info, {"snapshot_id"}};
const SpanWant kSpanRestore{"restore_with_progress", "ze_sdk_core::branch", Level::info, {"vm_id"}};
// In the file operations the spans of the client::fs modules carry the path next to the machine
// id, while those of the fs module around them carry the id alone.
const SpanWant kSpanFsReadBytes{"vm_fs_read_bytes", "ze_sdk_core::client::fs", Level::debug, {"vm_id", "path"}};
const SpanWant kSpanReadBytes{"read_bytes", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanRead{"read", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanReadToString{"read_to_string", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanFsWriteBytes{"vm_fs_write_bytes", "ze_sdk_core::client::fs::write", Level::debug, {"vm_id", "path"}};
const SpanWant kSpanWriteWithMode{"write_with_mode", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanWrite{"write", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanWriteString{"write_string", "ze_sdk_core::fs", Level::debug, {"vm_id"}};
const SpanWant kSpanExecStream{"vm_exec_stream", "ze_sdk_core::client::exec", Level::debug, {"vm_id"}};
// The one exec layer without fields: the machine id is found on the spans next to it.
const SpanWant kSpanCollect{"collect_exec_stream", "ze_sdk_core::client::exec", Level::debug, {}};
const SpanWant kSpanToStdio{"vm_exec_to_stdio", "ze_sdk_core::client::exec", Level::debug, {"vm_id"}};
const SpanWant kSpanToStdioChecked{"vm_exec_to_stdio_checked", "ze_sdk_core::client::exec", Level::debug, {"vm_id"}};
const SpanWant kSpanExec{"exec", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanExecChecked{"exec_checked", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanBashChecked{"bash_checked", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanVmSpawn{"vm_spawn", "ze_sdk_core::client::exec", Level::debug, {"vm_id"}};
const SpanWant kSpanSpawn{"spawn", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanConsole{"stream", "ze_sdk_core::shell::open", Level::info, {"activity", "vm_id"}};
const SpanWant kSpanCommit{"commit", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanLog{"log", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanWaitSnapshot{"wait_for_snapshot_ready", "ze_sdk_core::branch", Level::info,
                                 {"vm_id", "snapshot_id"}};
const SpanWant kSpanMigration{"migration", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanMigrate{"migrate", "ze_sdk_core::branch", Level::info, {"vm_id"}};
const SpanWant kSpanCancelMigration{"cancel_migration", "ze_sdk_core::branch", Level::info,
                                    {"vm_id", "migration_id"}};

// Shared checks for the tests below. They read the spans from sink, which a test replaces and
// installs again before a case, so that what is judged belongs to that case alone. A case run
// without a new sink would also be measured against the spans of the one before.
class OperationSpans : public test::WebMachineSimTest {
 protected:
  // The closed spans among `names`, in the order they closed.
  std::vector<tracing::SpanRecord> closed_among(const std::set<std::string>& names) const {
    std::vector<tracing::SpanRecord> out;
    for (auto& span : sink->spans()) {
      // Filters by name alone. Spans of layers that no test names, such as those of the transport,
      // are left out here and do not disturb the counts.
      if (names.contains(span.name)) out.push_back(span);
    }
    return out;
  }

  // A client of the simulator whose transport cannot be built: its CA file
  // is not there.
  std::shared_ptr<ClientInner> unbuildable_client() {
    // The address is that of the running simulator, so a request sent by mistake would have
    // somewhere to arrive and would show in its log.
    auto base = url::parse("https://" + sim().host + ":" + std::to_string(sim().port) + "/");
    EXPECT_TRUE(base);
    // Making the client succeeds even though the CA file is missing. The file is read when an
    // operation first needs the transport, which is why the error turns up in the operation's own
    // result.
    return std::make_shared<ClientInner>(config::ClientSettings{*base, "sim-token", "/nonexistent/ze-ca.pem"},
                                         TransportEnvironment{});
  }

  // Runs each case on `client`: each fails with the transport's error, and
  // the only spans left are those of the failed build.
  template <class Case>
  void expect_transport_error_first(const std::shared_ptr<ClientInner>& client, const Case& cases) {
    // Case is a template parameter because each test declares its own local struct; it needs a
    // name and a run member.
    for (const auto& c : cases) {
      sink = std::make_shared<tracing::CapturingSink>();
      tracing::set_sink(sink);
      auto error = c.run(client, *web);
      // The error is read on the next lines, so a case without one has to stop the helper here.
      // The cases after it and the log check are then skipped.
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->error_code(), ErrorCode::transport) << c.name << ": " << error->chain();
      // Only the start of the text is compared, up to the path; what follows it, such as the
      // system's reason, is left open.
      EXPECT_TRUE(error->chain().starts_with(
          "transport error: failed to read TLS CA certificates from /nonexistent/ze-ca.pem"))
          << c.name << ": " << error->chain();
      std::vector<std::string> spans;
      for (const auto& span : sink->spans()) spans.push_back(span.name);
      // The list is not filtered, so a span of the operation itself would make it longer. Both
      // names turn up for each case although the cases share one client, which shows that a failed
      // build is tried again by the next operation.
      EXPECT_EQ(spans, (std::vector<std::string>{"build_transport", "with_options"})) << c.name;
      // The message is built only when the check fails, and then there is at least one event for
      // front() to return.
      EXPECT_TRUE(sink->events().empty()) << c.name << ": " << sink->events().front().message;
    }
    // Checked once after the loop, which covers the whole table: no case may have sent a request
    // to the simulator.
    EXPECT_TRUE(control().log().empty());
  }

  // The closed spans among `names` are `want`, innermost first.
  void expect_spans(const char* what, const std::set<std::string>& names, const std::vector<SpanWant>& want) const {
    const auto closed = closed_among(names);
    // Stops on a different count before the loop uses positions in closed as positions in want.
    ASSERT_EQ(closed.size(), want.size()) << what;
    for (std::size_t i = 0; i < closed.size(); ++i) {
      EXPECT_EQ(closed[i].name, want[i].name) << what << " #" << i;
      EXPECT_EQ(closed[i].target, want[i].target) << what << " " << want[i].name;
      EXPECT_EQ(closed[i].level, want[i].level) << what << " " << want[i].name;
      std::vector<std::string> fields;
      // Takes the names in the order in which the span holds them and leaves the values out.
      for (const auto& f : closed[i].fields) fields.push_back(f.name);
      EXPECT_EQ(fields, want[i].fields) << what << " " << want[i].name;
    }
  }

};

// Runs the operations against the simulator and compares the spans that each one leaves. The rows
// run in order and some depend on that: the read rows need the file put there first, "cancel
// migration" needs the id that "migrate" stores, and the checks after the loop need the console
// row to be the last.
TEST_F(OperationSpans, EachLayerOfAnOperationClosesInsideTheNext) {
  // The file that the read rows open. It holds two bytes, enough for a range that is shorter than
  // the whole.
  control().command(R"({"cmd": "guest", "machine": "web", "put": {"path": "/srv/spans.txt", "hex": "6869"}})");
  const std::string fs_path = "/srv/spans.txt";
  // The rows keep pointers to this string, to snapshot_id and to migration_id, so all three must
  // outlive the table.
  const std::string vm_id = web->hyphenated();
  // A ready snapshot for the wait, so that the commit below is no second
  // capture at once.
  auto ready = test::result_of<branch::SnapshotRef>([&](Completion<branch::SnapshotRef> done) {
    branch::commit(client(), *web, std::move(done));
  });
  ASSERT_TRUE(ready) << ready.error().chain();
  const std::string snapshot_id = ready->snapshot_id.hyphenated();
  // Sets the status in the simulator by hand. The wait below then finds the snapshot ready at its
  // first poll, which is why its row expects exactly one "log" span.
  control().command(R"({"cmd": "model", "snapshot": ")" + snapshot_id + R"(", "set": {"status": "ready"}})");
  // The migration the row "migrate" starts, for the cancel after it.
  std::string migration_id;
  // One row: the operation to run, the spans expected from it and, where they matter, the values
  // of some fields. The values are pointers because one of the strings is filled in while the rows
  // run.
  struct Case {
    const char* name;
    Operation run;
    std::vector<SpanWant> spans;  // innermost first
    // The outermost span's values of these fields, read once the case has run.
    std::vector<std::pair<const char*, const std::string*>> values = {};
  } cases[] = {
      {"me", operation<std::optional<rpc::User>>([](auto& c, auto, auto done) { me(c, std::move(done)); }), {kSpanMe}},
      {"get by reference",
       operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::get_machine(c, vm.hyphenated(), std::move(done)); }),
       {kSpanResolveVm, kSpanGet, kSpanResolve}},
      {"info", operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::machine_info(c, vm, std::move(done)); }),
       {kSpanInfo}},
      // A switch without a configuration reads the machine's name as
      // `info` reads the record.
      {"switch target", operation<switching::Installable>([](auto& c, auto vm, auto done) {
         switching::prepare_switch(c, vm, std::nullopt, std::move(done));
       }),
       {kSpanInfo}},
      {"list", operation<std::vector<rpc::Vm>>([](auto& c, auto, auto done) { machines::list_machines(c, std::move(done)); }),
       {kSpanList}},
      // The start that reports no progress runs in its own span alone.
      {"start", operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::start_machine(c, vm, std::move(done)); }),
       {kSpanStartWithName}},
      {"is ready", operation<bool>([](auto& c, auto vm, auto done) { machines::machine_is_ready(c, vm, std::move(done)); }),
       {kSpanQuestion, kSpanIsReady}},
      // Each held question of a wait in a span of its own.
      {"wait ready", operation<bool>([](auto& c, auto vm, auto done) {
         // A timeout of 0 asks one question, so exactly one question span is expected inside the
         // span of the wait.
         machines::machine_wait_ready(c, vm, 0, std::move(done));
       }),
       {kSpanQuestion, kSpanWaitReady}},
      {"read a range",
       operation<guest::FileBytes>([&](auto& c, auto vm, auto done) {
         // The read rows build on each other: a range leaves two spans, a whole file adds "read"
         // around them, and text adds "read_to_string" around those.
         guest::read_bytes(c, vm, fs_path, 0, 1, std::move(done));
       }),
       {kSpanFsReadBytes, kSpanReadBytes}},
      {"read a whole file",
       operation<guest::FileBytes>([&](auto& c, auto vm, auto done) { guest::read_all(c, vm, fs_path, std::move(done)); }),
       {kSpanFsReadBytes, kSpanReadBytes, kSpanRead}},
      {"read text",
       operation<std::string>([&](auto& c, auto vm, auto done) { guest::read_to_string(c, vm, fs_path, std::move(done)); }),
       {kSpanFsReadBytes, kSpanReadBytes, kSpanRead, kSpanReadToString}},
      {"write bytes with a mode",
       operation<std::uint64_t>([](auto& c, auto vm, auto done) {
         guest::write_with_mode(c, vm, "/srv/out.bin", {1, 2, 3}, 0600, std::move(done));
       }),
       {kSpanFsWriteBytes, kSpanWriteWithMode}},
      {"write text",
       operation<std::uint64_t>([](auto& c, auto vm, auto done) {
         // Text passes through the write that takes bytes and the one that takes a mode, so this
         // row has the two spans of the row above and two more around them.
         guest::write_string(c, vm, "/srv/out.txt", "text", std::move(done));
       }),
       {kSpanFsWriteBytes, kSpanWriteWithMode, kSpanWrite, kSpanWriteString}},
      {"exec",
       operation<ExecOutput>([](auto& c, auto vm, auto done) {
         guest::exec(c, vm, {"true"}, std::nullopt, false, std::move(done));
       }),
       {kSpanExecStream, kSpanCollect, kSpanToStdio, kSpanExec}},
      {"exec checked",
       operation<ExecOutput>([](auto& c, auto vm, auto done) {
         // The flag picks the checked form. It adds "vm_exec_to_stdio_checked" and ends in
         // "exec_checked", where the row above ends in "exec".
         guest::exec(c, vm, {"true"}, std::nullopt, true, std::move(done));
       }),
       {kSpanExecStream, kSpanCollect, kSpanToStdio, kSpanToStdioChecked, kSpanExecChecked}},
      {"bash checked",
       operation<ExecOutput>([](auto& c, auto vm, auto done) {
         // The shell form is a layer on top of the checked exec: the same five spans, with
         // "bash_checked" around them.
         guest::bash_checked(c, vm, "true", std::nullopt, std::move(done));
       }),
       {kSpanExecStream, kSpanCollect, kSpanToStdio, kSpanToStdioChecked, kSpanExecChecked, kSpanBashChecked}},
      {"spawn",
       operation<std::uint32_t>([](auto& c, auto vm, auto done) {
         // A spawn has its own inner span and shares none with exec. No output is collected, so
         // "collect_exec_stream" must not turn up.
         guest::spawn(c, vm, {"true"}, std::nullopt, std::move(done));
       }),
       {kSpanVmSpawn, kSpanSpawn}},
      {"commit", operation<branch::SnapshotRef>([](auto& c, auto vm, auto done) {
         branch::commit(c, vm, std::move(done));
       }),
       {kSpanCommit}},
      {"log", operation<std::vector<rpc::SnapshotVm>>([](auto& c, auto vm, auto done) {
         branch::log(c, vm, std::move(done));
       }),
       {kSpanLog}},
      // Each poll of the wait lists the snapshots in a span "log" of its own.
      {"wait for a snapshot",
       operation<branch::SnapshotWait>([&](auto& c, auto vm, auto done) {
         // The 60 s are an upper bound that should not be used up, since the snapshot was set to
         // ready above.
         branch::wait_for_snapshot_ready(c, vm, ready->snapshot_id, 60'000, std::move(done));
       }),
       {kSpanLog, kSpanWaitSnapshot},
       {{"vm_id", &vm_id}, {"snapshot_id", &snapshot_id}}},
      {"migration", operation<std::optional<rpc::MigrationVm>>([](auto& c, auto vm, auto done) {
         branch::migration(c, vm, std::move(done));
       }),
       {kSpanMigration}},
      {"migrate",
       [&](const ClientHandle& c, uuid::Uuid vm) -> std::optional<SdkError> {
         // Written out instead of using operation, because the id in the success value is needed
         // by the next row and outcome_of would drop it.
         auto started = test::result_of<rpc::ops::vm::vcs::migrate::Success>(
             [&](auto done) { branch::migrate(c, vm, std::nullopt, std::move(done)); });
         if (!started) return std::move(started).error();
         // Stored while the row runs. The id is turned into text because the cancel row also
         // compares it with a span field.
         migration_id = uuid::Uuid(started->migration_id).hyphenated();
         return std::nullopt;
       },
       {kSpanMigrate}},
      {"cancel migration", operation<std::monostate>([&](auto& c, auto vm, auto done) {
         // The id is parsed when this row runs, not when the table is built, because it is not
         // known until "migrate" has succeeded.
         branch::cancel_migration(c, vm, *uuid::Uuid::parse(migration_id), std::move(done));
       }),
       {kSpanCancelMigration},
       {{"vm_id", &vm_id}, {"migration_id", &migration_id}}},
      // Last: its event is checked below.
      {"console",
       operation<std::shared_ptr<guest::ByteSession>>([](auto& c, auto vm, auto done) {
         guest::open_console(c, vm, std::move(done));
       }),
       {kSpanConsole}},
  };
  // Spans of the layers beneath that no operation here may add.
  std::set<std::string> names{"start_vm_with_progress"};
  // Gathers the names from the whole table before the first case runs. Each case is thus also
  // checked against the spans of the other rows: if "info" left a span "get" as well, its count
  // would be 2 instead of 1.
  for (const auto& c : cases) {
    for (const auto& want : c.spans) names.insert(want.name);
  }
  for (const auto& c : cases) {
    // A new sink for each row, so that the spans of earlier rows do not add to its count.
    sink = std::make_shared<tracing::CapturingSink>();
    tracing::set_sink(sink);
    auto error = c.run(client(), *web);
    // An operation that fails may leave fewer spans, so its error is reported before the spans are
    // compared.
    ASSERT_FALSE(error) << c.name << ": " << error->chain();
    expect_spans(c.name, names, c.spans);
    if (c.values.empty()) continue;
    const auto closed = closed_among(names);
    ASSERT_FALSE(closed.empty()) << c.name;
    for (const auto& [field, value] : c.values) {
      // Spans are listed as they close, so the last one is the outermost. The pointer is followed
      // only now, after the row has run and its strings are set.
      EXPECT_EQ(test::field_of(closed.back().fields, field), *value) << c.name << " " << field;
    }
  }
  // The console's one event, in the module that opens it.
  std::vector<tracing::Event> console_events;
  // The sink is still the one installed for the last row, so these are the events of the console
  // case. A row added after it would leave this list empty.
  for (const auto& e : sink->events()) {
    if (e.message == "console facade via direct-connect shell") console_events.push_back(e);
  }
  ASSERT_EQ(console_events.size(), 1u);
  EXPECT_EQ(console_events[0].target, "ze_sdk_core::shell::open");
  EXPECT_EQ(console_events[0].level, Level::debug);
  EXPECT_EQ(test::field_of(console_events[0].fields, "vm_id"), web->hyphenated());

  // A question's hold is a duration in its debug form; `is_ready` holds none.
  sink = std::make_shared<tracing::CapturingSink>();
  tracing::set_sink(sink);
  ASSERT_TRUE(test::result_of<bool>([&](auto done) { machines::machine_is_ready(client(), *web, std::move(done)); }));
  const auto questions = closed_among({"system_ready"});
  // Two spans are found although one operation ran, because the question and the operation around
  // it have the same name. The inner one closes first and is at index 0, as the check of its
  // target confirms.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].target, kSpanQuestion.target);
  EXPECT_EQ(test::field_of(questions[0].fields, "wait"), "0ns");
}

// Each groups operation runs in one span of the groups module named after
// it, whose fields hold what the caller named: the group's slug and the
// machine's name, never a member's DNS label.
TEST_F(OperationSpans, GroupOperationsNameTheirGroupAndMachine) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The rows share the group "spans" and must keep their order: it is created, gets a member, is
  // listed, loses the member and is deleted at the end. Moving the delete up would make the rows
  // that need the group fail.
  struct Case {
    Operation run;
    const char* span;
    Fields fields;
  } cases[] = {
      {operation<groups::Group>([](auto& c, auto, auto done) { groups::create(c, "spans", std::move(done)); }),
       "create", {{"slug", "spans"}}},
      {operation<groups::AddedMember>([](auto& c, auto, auto done) {
         groups::add_member(c, "spans", "web", "web-label", std::move(done));
       }),
       "add_member", {{"group_slug", "spans"}, {"vm_name", "web"}}},
      {operation<std::vector<groups::Member>>([](auto& c, auto, auto done) {
         groups::list_members(c, "spans", std::move(done));
       }),
       "list_members", {{"group_slug", "spans"}}},
      {operation<std::monostate>([](auto& c, auto, auto done) {
         groups::remove_member(c, "spans", "web", std::move(done));
       }),
       "remove_member", {{"group_slug", "spans"}, {"vm_name", "web"}}},
      {operation<std::vector<groups::Group>>([](auto& c, auto, auto done) { groups::list(c, std::move(done)); }),
       "list", {}},
      {operation<std::monostate>([](auto& c, auto, auto done) { groups::delete_(c, "spans", std::move(done)); }),
       "delete", {{"slug", "spans"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    sink = std::make_shared<tracing::CapturingSink>();
    tracing::set_sink(sink);
    auto error = c.run(client(), *web);
    ASSERT_FALSE(error) << error->chain();
    std::vector<tracing::SpanRecord> spans;
    for (const auto& span : sink->spans()) {
      // Filters by target, not by name, because names such as "list" are used by other modules
      // too. A groups operation that ran another one inside it would give a count above 1.
      if (span.target == "ze_sdk_core::groups") spans.push_back(span);
    }
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].name, c.span);
    EXPECT_EQ(spans[0].level, Level::info);
    Fields fields;
    // Keeps the values as well as the names, unlike expect_spans, because what the fields hold is
    // the point of this test.
    for (const auto& f : spans[0].fields) fields.emplace_back(f.name, f.value);
    EXPECT_EQ(fields, c.fields);
  }
}

// The restore stream looks its new machine up as `Machine.info()` does, in
// the span `info`, once the restore's own spans have closed.
TEST_F(OperationSpans, ARestoreStreamLooksItsMachineUpAfterTheRestore) {
  // The snapshot to restore. Its status is then set by hand, so the test need not wait for the
  // capture to finish.
  auto snapshot = test::result_of<branch::SnapshotRef>([&](Completion<branch::SnapshotRef> done) {
    branch::commit(client(), *web, std::move(done));
  });
  ASSERT_TRUE(snapshot) << snapshot.error().chain();
  const std::string id = snapshot->snapshot_id.hyphenated();
  control().command(R"({"cmd": "model", "snapshot": ")" + id + R"(", "set": {"status": "ready"}})");
  // Installed after the setup, so the sink holds the spans of the stream and none of those of the
  // commit.
  sink = std::make_shared<tracing::CapturingSink>();
  tracing::set_sink(sink);

  auto stream = machines::restore_streaming(client(), snapshot->snapshot_id, std::nullopt);
  std::optional<machines::ProgressFrame> last;
  // Asks for frames until an empty one marks the end of the stream. The frame before it stays in
  // last, and that is the one which must carry the new machine.
  for (;;) {
    auto frame = test::result_of<std::optional<machines::ProgressFrame>>(
        [&](Completion<std::optional<machines::ProgressFrame>> done) { stream->next(std::move(done)); });
    ASSERT_TRUE(frame) << frame.error().chain();
    if (!*frame) break;
    last = std::move(*frame);
  }
  // The stream can end without an error result and still have failed, since a frame has an error
  // text of its own. That text is printed when the last frame is not a finished one with a
  // machine.
  ASSERT_TRUE(last && last->finished && last->machine) << (last && last->error ? *last->error : "no machine");
  // "get" is among the names though no such span is wanted, so a lookup that went through it would
  // fail the count. The order shows that the client's restore span closes first, then that of the
  // branch module, then the lookup.
  expect_spans("restore streaming", {"get", "info", kSpanRestoreFlow.name, kSpanRestore.name},
               {kSpanRestoreFlow, kSpanRestore, kSpanInfo});
  const auto closed = closed_among({"info"});
  // The looked-up id must be that of the machine in the last frame, not that of the machine the
  // snapshot was taken from.
  EXPECT_EQ(test::field_of(closed[0].fields, "vm_id"), uuid::Uuid(last->machine->id).hyphenated());
}

// Runs the machine operations on a client that cannot build its transport.
// expect_transport_error_first then checks for each that the build's error comes out, that no span
// but those of the build is left and that nothing was sent. No row depends on another, so their
// order does not matter.
TEST_F(OperationSpans, AFailedTransportBuildComesBeforeAnySpanOrCall) {
  struct Case {
    const char* name;
    Operation run;
  } cases[] = {
      {"list", operation<std::vector<rpc::Vm>>([](auto& c, auto, auto done) {
         // An operation on no particular machine leaves the id parameter unnamed; Operation passes
         // one to every row.
         machines::list_machines(c, std::move(done));
       })},
      {"info", operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::machine_info(c, vm, std::move(done)); })},
      {"get by reference", operation<rpc::Vm>([](auto& c, auto vm, auto done) {
         // The reference is the id in text form. With a transport this leaves the spans
         // "resolve_vm", "get" and "resolve"; here none of them may appear.
         machines::get_machine(c, vm.hyphenated(), std::move(done));
       })},
      {"restore", operation<rpc::Vm>([](auto& c, auto vm, auto done) {
         // The machine's id stands in for a snapshot id. It need not name a snapshot, since the
         // call has to fail before anything is sent.
         machines::restore_snapshot(c, vm, std::nullopt, std::move(done));
       })},
      // Its options are looked at again only after the transport step: a
      // wait past the ceiling is not what it fails with.
      {"create", operation<machines::CreateOutcome>([](auto& c, auto vm, auto done) {
         machines::VmCreateOptions options;
         options.target = machines::create_target::Snapshot{vm};
         options.ready_wait_ms = machines::kMaxReadyWaitMs + 1;
         machines::create_machine(c, std::move(options), std::move(done));
       })},
      {"switch target", operation<switching::Installable>([](auto& c, auto vm, auto done) {
         // With a transport this leaves an "info" span for the read of the machine's name, so the
         // check also shows that the inner read has not begun.
         switching::prepare_switch(c, vm, std::nullopt, std::move(done));
       })},
      {"snapshot", operation<branch::SnapshotRef>([](auto& c, auto vm, auto done) {
         branch::commit(c, vm, std::move(done));
       })},
      {"snapshots", operation<std::vector<rpc::SnapshotVm>>([](auto& c, auto vm, auto done) {
         branch::log(c, vm, std::move(done));
       })},
      // No poll can succeed: the wait fails at once, not at its deadline.
      {"wait for a snapshot", operation<branch::SnapshotWait>([](auto& c, auto vm, auto done) {
         // The same id is passed for the machine and for the snapshot; neither is looked up,
         // because no poll gets through.
         branch::wait_for_snapshot_ready(c, vm, vm, 60'000, std::move(done));
       })},
      {"start", operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::start_machine(c, vm, std::move(done)); })},
      {"is ready",
       operation<bool>([](auto& c, auto vm, auto done) { machines::machine_is_ready(c, vm, std::move(done)); })},
      {"wait ready", operation<bool>([](auto& c, auto vm, auto done) {
         machines::machine_wait_ready(c, vm, 0, std::move(done));
       })},
      {"stop", operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::stop_machine(c, vm, std::move(done)); })},
      {"restart",
       operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::restart_machine(c, vm, std::move(done)); })},
      {"rename",
       operation<rpc::Vm>([](auto& c, auto vm, auto done) { machines::rename_machine(c, vm, "x", std::move(done)); })},
      {"delete",
       operation<std::monostate>([](auto& c, auto vm, auto done) { machines::delete_machine(c, vm, std::move(done)); })},
      {"reload", operation<rpc::ops::vm::reload::Success>([](auto& c, auto vm, auto done) {
         machines::reload_machine(c, vm, {}, std::move(done));
       })},
      // Its letter is refused only after the transport step.
      {"sysrq of a non-ASCII letter", operation<std::monostate>([](auto& c, auto vm, auto done) {
         machines::sysrq_machine(c, vm, U'\u00e9', std::move(done));
       })},
      {"logs", operation<std::vector<rpc::LogEntry>>([](auto& c, auto vm, auto done) {
         machines::machine_logs(c, vm, {}, std::move(done));
       })},
      {"metrics", operation<std::optional<rpc::Metrics>>([](auto& c, auto vm, auto done) {
         machines::machine_metrics(c, vm, std::move(done));
       })},
      {"all metrics", operation<std::vector<rpc::UsageSnapshot>>([](auto& c, auto, auto done) {
         machines::list_machine_metrics(c, std::move(done));
       })},
      {"local endpoints", operation<std::vector<rpc::LocalVmEndpoint>>([](auto& c, auto, auto done) {
         machines::list_local_endpoints(c, std::move(done));
       })},
      {"reconfigure network", operation<std::monostate>([](auto& c, auto vm, auto done) {
         machines::reconfigure_network(c, vm, std::move(done));
       })},
      {"startup info", operation<std::optional<rpc::StartupInfo>>([](auto& c, auto vm, auto done) {
         machines::startup_info(c, vm, std::move(done));
       })},
      {"set internet", operation<rpc::Vm>([](auto& c, auto vm, auto done) {
         // This operation and "apply groups" take a reference as text rather than an id, so the id
         // is written out.
         machines::set_internet(c, vm.hyphenated(), true, std::nullopt, std::move(done));
       })},
      {"apply groups", operation<machines::GroupChanges>([](auto& c, auto vm, auto done) {
         machines::apply_groups(c, vm.hyphenated(), {"backend"}, std::move(done));
       })},
      {"runtime status", operation<machines::RuntimeStatusView>([](auto& c, auto vm, auto done) {
         machines::runtime_status(c, vm, std::move(done));
       })},
      {"me", operation<std::optional<rpc::User>>([](auto& c, auto, auto done) { me(c, std::move(done)); })},
      {"read text", operation<std::string>([](auto& c, auto vm, auto done) {
         guest::read_to_string(c, vm, "/srv/x", std::move(done));
       })},
      {"write text", operation<std::uint64_t>([](auto& c, auto vm, auto done) {
         guest::write_string(c, vm, "/srv/x", "x", std::move(done));
       })},
      {"bash checked", operation<ExecOutput>([](auto& c, auto vm, auto done) {
         guest::bash_checked(c, vm, "true", std::nullopt, std::move(done));
       })},
      {"console", operation<std::shared_ptr<guest::ByteSession>>([](auto& c, auto vm, auto done) {
         guest::open_console(c, vm, std::move(done));
       })},
  };
  expect_transport_error_first(unbuildable_client(), cases);
}

// The account operations, and the guest ones that get the transport before
// their spans, the same way; a checkout's amount is checked after the
// transport, so a client without one fails with that even for an amount
// that is no whole number of cents.
TEST_F(OperationSpans, AccountAndGuestOperationsBuildTheTransportFirst) {
  // An id for the operations that want a key, a preview, a volume or the like. It names nothing in
  // the simulator and need not, as no request may be sent. The rows capture it by reference, so it
  // has to live until the table has run.
  const uuid::Uuid other = uuid::new_v7();
  struct Case {
    const char* name;
    Operation run;
  } cases[] = {
      {"keys.create", operation<keys::CreatedKey>([](auto& c, auto, auto done) {
         keys::create(c, "k", {}, std::nullopt, std::nullopt, std::move(done));
       })},
      {"keys.list",
       operation<std::vector<rpc::Token>>([](auto& c, auto, auto done) { keys::list(c, false, std::move(done)); })},
      {"keys.get", operation<std::optional<rpc::Token>>([&](auto& c, auto, auto done) {
         keys::get(c, other, std::move(done));
       })},
      {"keys.update", operation<rpc::Token>([&](auto& c, auto, auto done) {
         keys::update(c, other, "n", keys::LimitChange{}, std::nullopt, std::move(done));
       })},
      {"keys.revoke",
       operation<std::monostate>([&](auto& c, auto, auto done) { keys::revoke(c, other, std::move(done)); })},
      {"keys.self_inspect",
       operation<rpc::Token>([](auto& c, auto, auto done) { keys::self_inspect(c, std::move(done)); })},
      {"usage.status",
       operation<usage::BillingStatusInfo>([](auto& c, auto, auto done) { usage::status(c, std::move(done)); })},
      {"usage.summary",
       operation<usage::UsageTotals>([](auto& c, auto, auto done) { usage::summary(c, std::move(done)); })},
      {"usage.events", operation<std::vector<rpc::UsageEvent>>([&](auto& c, auto, auto done) {
         usage::events(c, other, std::nullopt, std::nullopt, std::nullopt, 100, std::move(done));
       })},
      {"usage.report", operation<rpc::UsageSummary>([](auto& c, auto, auto done) {
         usage::report(c, std::nullopt, std::nullopt, std::nullopt, 100, std::nullopt, std::move(done));
       })},
      {"usage.checkout of a fraction of a cent", operation<usage::CheckoutInfo>([](auto& c, auto, auto done) {
         usage::checkout(c, 15'000, false, std::move(done));
       })},
      {"secrets.set", operation<rpc::ops::secret::set::Success>([](auto& c, auto, auto done) {
         secrets::set(c, "n", "v", std::move(done));
       })},
      {"secrets.list",
       operation<std::vector<rpc::UserSecret>>([](auto& c, auto, auto done) { secrets::list(c, std::move(done)); })},
      {"secrets.delete",
       operation<std::monostate>([](auto& c, auto, auto done) { secrets::remove(c, "n", std::move(done)); })},
      {"machine secrets.set", operation<std::monostate>([](auto& c, auto vm, auto done) {
         secrets::set_on_machine(c, vm, "k", "v", std::move(done));
       })},
      {"machine secrets.list", operation<std::vector<rpc::Secret>>([](auto& c, auto vm, auto done) {
         secrets::list_on_machine(c, vm, std::move(done));
       })},
      {"machine secrets.delete", operation<std::monostate>([](auto& c, auto vm, auto done) {
         secrets::remove_on_machine(c, vm, "k", std::move(done));
       })},
      {"groups.create",
       operation<groups::Group>([](auto& c, auto, auto done) { groups::create(c, "g", std::move(done)); })},
      {"groups.delete",
       operation<std::monostate>([](auto& c, auto, auto done) { groups::delete_(c, "g", std::move(done)); })},
      {"groups.list",
       operation<std::vector<groups::Group>>([](auto& c, auto, auto done) { groups::list(c, std::move(done)); })},
      {"groups.add_member", operation<groups::AddedMember>([](auto& c, auto, auto done) {
         // Neither the group nor its member has to exist; an answer saying that they are missing
         // would mean a request was sent.
         groups::add_member(c, "g", "web", std::nullopt, std::move(done));
       })},
      {"groups.remove_member", operation<std::monostate>([](auto& c, auto, auto done) {
         groups::remove_member(c, "g", "web", std::move(done));
       })},
      {"groups.list_members", operation<std::vector<groups::Member>>([](auto& c, auto, auto done) {
         groups::list_members(c, "g", std::move(done));
       })},
      {"previews.create", operation<previews::Detail>([](auto& c, auto, auto done) {
         previews::create(c, std::nullopt, false, std::move(done));
       })},
      {"previews.list",
       operation<std::vector<rpc::Preview>>([](auto& c, auto, auto done) { previews::list(c, std::move(done)); })},
      {"previews.get",
       operation<previews::Detail>([&](auto& c, auto, auto done) { previews::get(c, other, std::move(done)); })},
      {"previews.stop",
       operation<std::monostate>([&](auto& c, auto, auto done) { previews::stop(c, other, std::move(done)); })},
      {"previews.promote",
       operation<previews::Detail>([&](auto& c, auto, auto done) { previews::promote(c, other, std::move(done)); })},
      {"volumes.get",
       operation<rpc::Volume>([&](auto& c, auto, auto done) { volumes::get(c, other, std::move(done)); })},
      {"volumes.list",
       operation<std::vector<rpc::Volume>>([](auto& c, auto, auto done) { volumes::list(c, std::move(done)); })},
      {"volumes.list_snapshots", operation<std::vector<rpc::Snapshot>>([&](auto& c, auto, auto done) {
         volumes::list_snapshots(c, other, std::move(done));
       })},
      {"observability.logs", operation<std::vector<rpc::TraceLogEntry>>([](auto& c, auto, auto done) {
         observability::Query query;
         query.filter.trace_id = "t";
         observability::logs(c, std::move(query), std::move(done));
       })},
      {"observability.traces", operation<std::vector<rpc::TraceSummary>>([](auto& c, auto, auto done) {
         observability::Query query;
         query.filter.trace_id = "t";
         observability::traces(c, std::move(query), std::move(done));
       })},
      {"observability.trace", operation<observability::TraceView>([](auto& c, auto, auto done) {
         observability::span_tree(c, "t", std::move(done));
       })},
      {"regions.list",
       operation<std::vector<rpc::Region>>([](auto& c, auto, auto done) { list_regions(c, std::move(done)); })},
      {"ci.github_runner_token", operation<ci::GithubRunnerToken>([](auto& c, auto, auto done) {
         ci::github_runner_token(c, "oidc", std::move(done));
       })},
      {"templates.list", operation<std::vector<templates::TemplateImage>>([](auto& c, auto, auto done) {
         templates::list(c, "us-west-1", std::move(done));
       })},
      {"templates.remove", operation<std::monostate>([](auto& c, auto, auto done) {
         templates::remove(c, "us-west-1", "base", false, std::move(done));
       })},
      {"templates.warm", operation<std::monostate>([](auto& c, auto, auto done) {
         templates::set_warm(c, "us-west-1", "base", true, std::move(done));
       })},
      {"migrations.get", operation<std::optional<rpc::MigrationVm>>([](auto& c, auto vm, auto done) {
         // This row and the two after it also stand in the first table, where they leave spans of
         // their own. Here only the two spans of the failed build may be found.
         branch::migration(c, vm, std::move(done));
       })},
      {"migrations.start", operation<rpc::ops::vm::vcs::migrate::Success>([](auto& c, auto vm, auto done) {
         branch::migrate(c, vm, std::nullopt, std::move(done));
       })},
      {"migrations.cancel", operation<std::monostate>([&](auto& c, auto vm, auto done) {
         branch::cancel_migration(c, vm, other, std::move(done));
       })},
      {"open shell", operation<guest::ShellResult<std::shared_ptr<guest::ShellSession>>>(
                         [](auto& c, auto vm, auto done) {
                           // The request is made inside the lambda, so each run has a fresh one to
                           // move into the call.
                           guest::ShellOpenRequest request;
                           request.mode = guest::shell_create_mode({});
                           guest::open_shell(c, vm, std::move(request), std::move(done));
                         })},
      {"list shells", operation<guest::ShellResult<std::vector<rpc::SessionInfo>>>([](auto& c, auto vm, auto done) {
         guest::list_shells(c, vm, std::move(done));
       })},
      {"tail logs", operation<std::unique_ptr<guest::LogTail>>([](auto& c, auto vm, auto done) {
         guest::tail_logs(c, vm, rpc::VmLogStream::workload, std::move(done));
       })},
      {"read a file as a stream", operation<std::unique_ptr<guest::ReadStream>>([](auto& c, auto vm, auto done) {
         // The result is a unique_ptr, which cannot be copied. That is no problem here, since
         // outcome_of moves the result and keeps nothing but its error.
         guest::read_stream(c, vm, "/etc/hostname", 0, std::nullopt, std::move(done));
       })},
      {"forward a port", operation<std::shared_ptr<guest::LocalForward>>([](auto& c, auto vm, auto done) {
         guest::forward_port(c, vm, 7, 0, std::move(done));
       })},
      {"connect a port", operation<std::shared_ptr<guest::ByteSession>>([](auto& c, auto vm, auto done) {
         guest::connect_port(c, vm, 7, std::move(done));
       })},
      {"connect a UDP port", operation<std::shared_ptr<guest::UdpForward>>([](auto& c, auto vm, auto done) {
         guest::connect_udp_port(c, vm, 7, std::move(done));
       })},
  };
  // The client is a new one, but the check is the same as in the test before, including the one
  // look at the simulator's log after the last row.
  expect_transport_error_first(unbuildable_client(), cases);
}

// An operation whose caller gave it up before the client's transport was
// built stops there: no build, no span, no event, and nothing sent.
TEST_F(OperationSpans, AnOperationGivenUpBeforeItsTransportIsBuiltBuildsNothing) {
  // The rows are built with given_up, so the cancel is already set when the operation starts. T
  // must again be the type that the operation completes with, although no value is expected.
  struct Case {
    const char* name;
    Operation run;
  } cases[] = {
      {"info", given_up<rpc::Vm>([](auto& c, auto vm, auto done) { machines::machine_info(c, vm, std::move(done)); })},
      {"keys.list",
       given_up<std::vector<rpc::Token>>([](auto& c, auto, auto done) { keys::list(c, false, std::move(done)); })},
      {"read a directory", given_up<std::vector<guest::RemoteDirEntry>>([](auto& c, auto vm, auto done) {
         guest::read_dir(c, vm, "/etc", std::move(done));
       })},
      {"exec", given_up<ExecOutput>([](auto& c, auto vm, auto done) {
         guest::exec(c, vm, {"true"}, std::nullopt, false, std::move(done));
       })},
      {"exec stream", given_up<std::unique_ptr<guest::ExecStream>>([](auto& c, auto vm, auto done) {
         guest::exec_stream(c, vm, {"true"}, std::nullopt, std::move(done));
       })},
      {"open shell", given_up<guest::ShellResult<std::shared_ptr<guest::ShellSession>>>(
                         [](auto& c, auto vm, auto done) {
                           guest::ShellOpenRequest request;
                           request.mode = guest::shell_create_mode({});
                           guest::open_shell(c, vm, std::move(request), std::move(done));
                         })},
      {"tail logs", given_up<std::unique_ptr<guest::LogTail>>([](auto& c, auto vm, auto done) {
         guest::tail_logs(c, vm, rpc::VmLogStream::workload, std::move(done));
       })},
      {"read a file as a stream", given_up<std::unique_ptr<guest::ReadStream>>([](auto& c, auto vm, auto done) {
         guest::read_stream(c, vm, "/etc/hostname", 0, std::nullopt, std::move(done));
       })},
      {"connect a port", given_up<std::shared_ptr<guest::ByteSession>>([](auto& c, auto vm, auto done) {
         guest::connect_port(c, vm, 7, std::move(done));
       })},
      {"forward a port", given_up<std::shared_ptr<guest::LocalForward>>([](auto& c, auto vm, auto done) {
         guest::forward_port(c, vm, 7, 0, std::move(done));
       })},
      {"ready a progress stream", given_up<std::monostate>([](auto& c, auto, auto done) {
         // The transport step on its own, with no operation behind it, must stop on a cancel in
         // the same way.
         machines::client_transport_ready(c, std::move(done));
       })},
      {"prepare a switch", given_up<switching::Installable>([](auto& c, auto vm, auto done) {
         switching::prepare_switch(c, vm, std::nullopt, std::move(done));
       })},
      {"switch", given_up<switching::Installable>([](auto& c, auto vm, auto done) {
         switching::SwitchRequest request;
         request.vm = vm.hyphenated();
         request.source = ".";
         // The request only has to be well formed, as the switch is expected to end at its first
         // wait, before a span or an event of its own.
         switching::switch_machine(c, vm, std::nullopt, std::move(request), {}, std::move(done));
       })},
  };
  for (const auto& c : cases) {
    sink = std::make_shared<tracing::CapturingSink>();
    tracing::set_sink(sink);
    // Each row gets a new client, because the case is about a transport that has not been built
    // yet. On a client that earlier calls had used, the build would already be done.
    auto error = c.run(new_client(), *web);
    ASSERT_TRUE(error) << c.name;
    // The error must be the one for an abandoned call. A transport error would mean that the build
    // had been tried.
    EXPECT_EQ(error->chain(), CancelWatch::abandoned().chain()) << c.name;
    std::vector<std::string> spans;
    for (const auto& span : sink->spans()) spans.push_back(span.name);
    // Not even "build_transport" may appear here, unlike in the two tests with an unbuildable
    // client, where the build starts and fails.
    EXPECT_EQ(spans, std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(sink->events().empty()) << c.name << ": " << sink->events().front().message;
  }
  // Covers the whole table at once: none of the abandoned operations may have reached the
  // simulator.
  EXPECT_TRUE(control().log().empty());
}

}  // namespace
}  // namespace ze::core
