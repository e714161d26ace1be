/*
 * Checks the texts made from platform errors and the decoding of operation replies, which carry
 * either a success value or an error. Reply payloads are built slot by slot, so that gaps, unknown
 * indices and truncated messages can be tested, and two small helpers wrap an error message and
 * reduce a decode to one comparable string. The last tests cover internal errors and machine
 * readiness. Internal errors depend on hooks shared by the whole process, so the test that
 * installs hooks also clears them.
 */
#include "rpc_types/error.h"

#include <gtest/gtest.h>

#include "rpc_types/ops/account.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/raw_slots.h"
#include "rpc_types/result.h"

namespace ze::rpc {
namespace {

using namespace error;
using namespace testing;

// The type name that opens each decode error path for this operation. Tests append `.Err`, `.Ok`
// or a plain colon to it, depending on how deep the failure lies.
constexpr std::string_view kGetResult = "core::result::Result<ze_rpc::ops::vm::get::Success, ze_rpc::error::Error>";

// The noun in a NotFound text is not always the resource's own name: a branch is reported as a VM
// and a commit as a snapshot.
TEST(RpcError, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  };
  // InternalError shows neither its detail nor its trace URL, only the trace id when there is one;
  // the "secret detail" rows fail if either leaks into the text. Other variants with a trace id
  // add it as a suffix in the same way. The cast values 9, 4000 and 42 lie outside the named
  // enumerators and must still give a readable text.
  const Case cases[] = {
      {Unauthorized{"bad token"}, "unauthorized: bad token"},
      {NotFound{Resource::vm, "web"}, "VM 'web' not found"},
      {NotFound{Resource::branch, "web"}, "VM 'web' not found"},
      {NotFound{Resource::commit, "s1"}, "snapshot 's1' not found"},
      {NotFound{Resource::api_token, "k"}, "API token 'k' not found"},
      {NotFound{Resource::group_member, "m"}, "group member 'm' not found"},
      {NotFound{Resource::template_, "t"}, "template 't' not found"},
      {PaymentRequired{}, "payment required"},
      {InvalidRequest{"bad"}, "invalid request: bad"},
      {RateLimited{999}, "rate limited; retry in 999 ms"},
      {RateLimited{1000}, "rate limited; retry in 1 second"},
      {RateLimited{1001}, "rate limited; retry in 2 seconds"},
      {RateLimited{60000}, "rate limited; retry in 60 seconds"},
      {Conflict{"taken"}, "conflict: taken"},
      {Forbidden{"no"}, "forbidden: no"},
      {CapacityExhausted{"full"}, "capacity exhausted: full"},
      {InternalError{"secret detail", std::nullopt, "https://t/1"}, "internal server error"},
      {InternalError{"secret detail", "abc", "https://t/1"}, "internal server error (trace: abc)"},
      {NotReady{"booting"}, "not ready: booting"},
      {Cancelled{"stop"}, "cancelled: stop"},
      {VmBootFailed{BootStage::spawning_vmm, FailureKind::oom, "m", false, std::nullopt},
       "VM boot failed at spawning VMM (out of memory): m"},
      {VmBootFailed{BootStage::other, FailureKind::sigkill, "m", true, "t1"},
       "VM boot failed at boot (killed (SIGKILL)): m (trace: t1)"},
      {VmBootFailed{static_cast<BootStage>(9), static_cast<FailureKind>(4000), "m", false, std::nullopt},
       "VM boot failed at unknown stage (unknown error): m"},
      {Upstream{UpstreamKind::timeout, "db", true, std::nullopt}, "upstream timed out: db"},
      {Upstream{UpstreamKind::other, "db", false, "t2"}, "upstream error: db (trace: t2)"},
      {Upstream{static_cast<UpstreamKind>(42), "db", false, std::nullopt}, "upstream unknown error: db"},
      {SwitchFailed{"activation failed", "t3"}, "switch failed: activation failed (trace: t3)"},
      {SwitchFailed{"activation failed", std::nullopt}, "switch failed: activation failed"},
      {UsageLimitReached{"Monthly limit of $5 reached."}, "Monthly limit of $5 reached."},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);

  // The display function appends to the string it is given, so text already there must survive.
  std::string sink = "error: ";
  rpc_error_display(Conflict{"x"}, sink);
  EXPECT_EQ(sink, "error: conflict: x");
}

// Value 11 is not a named failure kind and stands for the numbers a newer peer might send; it must
// give the fallback text.
TEST(RpcError, KindTextsCoverEveryValue) {
  const std::pair<FailureKind, std::string_view> kinds[] = {
      {FailureKind::sigkill, "killed (SIGKILL)"},      {FailureKind::oom, "out of memory"},
      {FailureKind::timeout, "timed out"},             {FailureKind::rpc_error, "upstream error"},
      {FailureKind::io, "I/O error"},                  {FailureKind::network, "network error"},
      {FailureKind::config, "configuration error"},    {FailureKind::other, "error"},
      {FailureKind::unavailable, "service unavailable"}, {FailureKind::connection_refused, "connection refused"},
      {FailureKind::invalid, "invalid argument"},      {static_cast<FailureKind>(11), "unknown error"},
  };
  for (const auto& [kind, text] : kinds) EXPECT_EQ(display_text(kind), text);
  // The position in the array is the enum's number, so the order here matters. The named stages
  // end at 7, and index 8 checks the fallback.
  const std::string_view stages[] = {"preparing rootfs",    "starting storage",  "restoring snapshot",
                                     "spawning VMM",        "configuring network", "waiting for guest",
                                     "resizing memory",     "boot",              "unknown stage"};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(display_text(static_cast<BootStage>(i)), stages[i]);
  // Indexed by number as well. The general "error" sits at 6, before the replication deadline at
  // 7, so the catch-all is not the last named value; 8 is the first unknown one.
  const std::string_view upstream[] = {"unreachable", "connection refused", "timed out", "disconnected",
                                       "protocol error", "rejected", "error", "replication deadline",
                                       "unknown error"};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(display_text(static_cast<UpstreamKind>(i)), upstream[i]);
}

// Below 1000 ms the text stays in milliseconds; from there it is whole seconds, rounded up, so
// 1001 gives 2 and a caller is never told to retry too early. The largest 64-bit value,
// 18446744073709551615, must round up to 18446744073709552 seconds. Rounding by adding 999 before
// the division would wrap around to 998 and give 0.
TEST(RpcError, RetryAfterText) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 ms"},          {999, "999 ms"},          {1000, "1 second"},
      {1001, "2 seconds"},  {1999, "2 seconds"},      {2000, "2 seconds"},
      {60000, "60 seconds"}, {0xFFFFFFFFFFFFFFFFull, "18446744073709552 seconds"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(retry_after_text(ms), text) << ms;
}

// Variant 1 of the result enum is the Err side and variant 0 the Ok side, so this wraps an encoded
// error the way a failed operation's reply carries it.
Buffer err_payload(const Buffer& error_message) { return reply_payload(1, error_message); }

// Gives the decoder's own failure text. A payload that decodes returns "decoded", even when it
// holds an Err, so a message accepted by mistake shows up as a text mismatch.
std::string decode_error_text(const Buffer& payload) {
  auto decoded = decode_result<ops::vm::get::Success>(payload);
  if (decoded) return "decoded";
  return decoded.error().to_string();
}

// There are two layers: the outer one says whether the bytes could be decoded, the inner one
// whether the operation succeeded. That is why the value is reached through two dereferences, each
// guarded by an ASSERT.
TEST(RpcResult, DecodesEitherSide) {
  ops::vm::get::Success success;
  success.vm.name = "web";
  success.vm.ipv6 = "fd00::1";
  auto ok = decode_result<ops::vm::get::Success>(reply_payload(0, value_bytes(success)));
  ASSERT_TRUE(ok) << ok.error().to_string();
  ASSERT_TRUE(ok->has_value());
  EXPECT_EQ(**ok, success);

  // An error reply is still a successful decode: the outer layer is true and the inner one holds
  // the error.
  auto err = decode_result<ops::vm::get::Success>(err_payload(value_bytes(Error{Conflict{"taken"}})));
  ASSERT_TRUE(err);
  ASSERT_FALSE(err->has_value());
  EXPECT_EQ(to_string(err->error()), "conflict: taken");

  // encode_result writes what decode_result reads, either side.
  Buffer written;
  // Compared byte for byte with the hand-built payload, which is stricter than reading the written
  // bytes back.
  ASSERT_TRUE(encode_result<ops::vm::get::Success>(RpcResult<ops::vm::get::Success>(success), written));
  EXPECT_EQ(written, reply_payload(0, value_bytes(success)));
}

// The variant has no fields, so its slots must not be looked at. The second message counts two
// slots, and its slot 0 describes a range outside the message; it would fail if the decoder
// checked it.
TEST(RpcResult, PaymentRequiredIgnoresItsSlots) {
  for (const Buffer& message : {enum_message(2, 0, {}), enum_message(2, 2, {raw_slot(0, 7, 900), slot(1, {1})})}) {
    auto decoded = decode_result<ops::vm::get::Success>(err_payload(message));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(to_string(decoded->error()), "payment required");
  }
}

// Indices 4 and 5 are gaps in the error's numbering, and 17 is the first one after the last
// variant, 16. The error enum is strict, so each is refused even though its slot holds a valid
// string.
TEST(RpcResult, RetiredAndUnknownVariantsAreRefused) {
  for (std::uint32_t index : {4u, 5u, 17u}) {
    EXPECT_EQ(decode_error_text(err_payload(enum_message(index, 1, {slot(0, value_bytes(std::string("x")))}))),
              std::string(kGetResult) + ".Err: unknown variant index " + std::to_string(index) + " for Error");
  }
  // Here the bad index is in the outer result enum, which knows only 0 and 1, so the path stops
  // before `.Err` and the message names Result.
  EXPECT_EQ(decode_error_text(versioned(enum_message(2, 1, {slot(0, hex("00 00 00 00"))}))),
            std::string(kGetResult) + ": unknown variant index 2 for Result");
}

// The variant declares slots 0 and 2 and leaves 1 unused. A decoder that validated slot 1 would
// fail on its range, so a clean decode with both outer fields intact shows that the gap is
// skipped.
TEST(RpcResult, SwitchFailedNeverReadsSlot1) {
  // Slot 1 points far outside the message; slot 2 is the trace id.
  const Buffer message = enum_message(15, 3, {slot(0, value_bytes(std::string("boom"))), raw_slot(1, 5000, 9),
                                              slot(2, value_bytes(std::string("t9")))});
  auto decoded = decode_result<ops::vm::get::Success>(err_payload(message));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->error(), Error(SwitchFailed{"boom", "t9"}));
}

// Boot stage, failure kind and upstream kind are open enums: a number without a name is kept as it
// came, not refused, so an error from a newer peer still decodes. Strict enums such as Resource
// behave the other way, as the error path cases show.
TEST(RpcResult, OpenKindsKeepUnknownIndices) {
  // The slot count is 4, so the message ends before slot 4, the optional trace id. That field must
  // come back empty instead of failing.
  const Buffer boot = enum_message(13, 4,
                                   {slot(0, enum_message(9, 0, {})), slot(1, enum_message(4000, 0, {})),
                                    slot(2, value_bytes(std::string("m"))), slot(3, {0})});
  auto decoded = decode_result<ops::vm::get::Success>(err_payload(boot));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto& failed = std::get<VmBootFailed>(decoded->error());
  // The original numbers must survive, not be folded into the `other` enumerator; both values lie
  // outside the named ones.
  EXPECT_EQ(static_cast<std::uint32_t>(failed.stage), 9u);
  EXPECT_EQ(static_cast<std::uint32_t>(failed.kind), 4000u);
  EXPECT_FALSE(failed.trace_id);
  EXPECT_EQ(to_string(decoded->error()), "VM boot failed at unknown stage (unknown error): m");

  // Same rule for the upstream kind; a count of 3 leaves out the trace id in slot 3, so the text
  // has no trace suffix.
  const Buffer upstream =
      enum_message(14, 3, {slot(0, enum_message(42, 0, {})), slot(1, value_bytes(std::string("m"))), slot(2, {1})});
  auto up = decode_result<ops::vm::get::Success>(err_payload(upstream));
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_EQ(to_string(up->error()), "upstream unknown error: m");
}

// In a path, `::` leads to a variant and `.` to a field. The number in brackets after a missing
// field is its slot index, as in `identifier (1)`.
TEST(RpcResult, ErrorPaths) {
  struct Case {
    Buffer payload;
    std::string error;
  };
  const std::string result(kGetResult);
  // Resource 16 is one past the last named value, 15. The machine in the Ok case counts three
  // slots, 0 to 2, so its status in slot 3 is the first required field missing. The short envelope
  // has only 4 of the 8 header bytes; the version byte in front is not counted. In the version
  // texts, the escaped bytes are the UTF-8 forms of a dash and an arrow.
  const Case cases[] = {
      // A NotFound without its identifier.
      {err_payload(enum_message(1, 1, {slot(0, enum_message(0, 0, {}))})),
       result + ".Err::NotFound.identifier: missing field identifier (1) for Error"},
      // A resource past the strict table.
      {err_payload(enum_message(1, 2, {slot(0, enum_message(16, 0, {})), slot(1, value_bytes(std::string("x")))})),
       result + ".Err::NotFound.resource: unknown variant index 16 for Resource"},
      // The Err slot itself absent.
      {versioned(enum_message(1, 1, {})), result + ".Err: missing field Err (0) for Result"},
      // An Ok whose machine lacks its status.
      {reply_payload(0, struct_message(1, {slot(0, struct_message(3, {slot(0, Buffer(16, 0)),
                                                                       slot(1, value_bytes(std::string("a"))),
                                                                       slot(2, value_bytes(std::string("i")))}))})),
       result + ".Ok.vm.status: missing field status (3) for Vm"},
      // A short envelope.
      {versioned(hex("01 00 00 00")), result + ": codec enum message too short: needed 8 bytes, got 4"},
      // Version errors carry no path.
      {Buffer{}, "codec message is empty \xe2\x80\x94 no version byte"},
      {Buffer{1}, "no migrator registered for codec version 1 \xe2\x86\x92 2"},
      {Buffer{3}, "unsupported codec version 3 (current: 2)"},
  };
  // The payload is printed in hex on a mismatch, since the table rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(decode_error_text(c.payload), c.error) << to_hex(c.payload);
}

// The root of the path comes from the type the caller asked to decode, not from the payload. A
// different operation must therefore show its own Success type there, while the missing field's
// message uses the short name.
TEST(RpcResult, PathsStartWithTheOperationsResultType) {
  auto bad = decode_result<ops::region::list::Success>(reply_payload(0, struct_message(0, {})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>.Ok.regions: "
            "missing field regions (0) for Success");
}

// A reply without data is decoded as a unit, which the result's type name spells as `()`. Its
// smallest body is four zero bytes, a slot count of zero.
TEST(RpcResult, UnitRepliesAndTheirName) {
  EXPECT_EQ(kResultTypeName<codec::Unit>, "core::result::Result<(), ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<ops::vm::get::Success>, kGetResult);
  EXPECT_TRUE(decode_result<codec::Unit>(reply_payload(0, hex("00 00 00 00"))));
  // Slot 0 absent but counted still decodes; present, even empty, does not.
  EXPECT_TRUE(decode_result<codec::Unit>(reply_payload(0, struct_message(2, {slot(1, {7})}))));
  // Presence decides, not length: slot 0 is listed here with no bytes and is still refused.
  auto refused = decode_result<codec::Unit>(reply_payload(0, struct_message(1, {slot(0, {})})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "core::result::Result<(), ze_rpc::error::Error>.Ok: unit wire value contained fields is out of bounds");
}

// Assumes that no hooks are installed, in which case a random id is generated. It is 32 lowercase
// hex digits without dashes, so the UUID's version digit is at position 12.
TEST(InternalErrors, CarryARandomTraceIdWithoutContext) {
  const Error made = internal_error_from_message("state lost");
  const auto& internal = std::get<InternalError>(made);
  EXPECT_EQ(internal.detail, "state lost");
  EXPECT_FALSE(internal.trace_url);
  ASSERT_TRUE(internal.trace_id);
  const std::string& id = *internal.trace_id;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(id[12], '4');  // a version-4 UUID
  EXPECT_EQ(to_string(made), "internal server error (trace: " + id + ")");
  // A second error must get an id of its own; a constant or cached id would pass the format checks
  // above but fail here.
  EXPECT_NE(*std::get<InternalError>(internal_error("x", "y")).trace_id, id);
}

// Holds what the reporting hook saw. The hook lambdas capture nothing, so the values live in
// static members, and the struct stands outside the test because a local class cannot have static
// data members.
struct Recorded {
  static inline std::string error;
  static inline std::string trace_id;
  static inline std::string file;
  static inline unsigned line = 0;
  static inline int events = 0;
};

TEST(InternalErrors, UseTheTracingHooksWhenInstalled) {
  // The first hook supplies the current trace id, which replaces the random one; the second
  // receives the report of each internal error.
  set_internal_error_hooks(InternalErrorHooks{
      [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); },
      [](const InternalErrorEvent& event) {
        Recorded::error = event.error;
        Recorded::trace_id = event.trace_id;
        Recorded::file = event.caller.file;
        Recorded::line = event.caller.line;
        ++Recorded::events;
      }});
  // The expected line is that of the internal_error call, so the call must stay directly below
  // this one; a line inserted between them breaks the test.
  const unsigned line = __LINE__ + 1;
  const Error made = internal_error("decode failed: x", "detail text");
  // Cleared before the checks, so that even a failed expectation leaves no hooks behind for later
  // tests.
  set_internal_error_hooks({});
  // The two arguments part ways: the first goes only to the event, the second becomes the error's
  // detail.
  EXPECT_EQ(made, Error(InternalError{"detail text", "0123456789abcdef0123456789abcdef", std::nullopt}));
  EXPECT_EQ(Recorded::events, 1);
  EXPECT_EQ(Recorded::error, "decode failed: x");
  EXPECT_EQ(Recorded::trace_id, "0123456789abcdef0123456789abcdef");
  // The event names the caller's place, not the constructor's.
  EXPECT_TRUE(Recorded::file.ends_with("error_test.cc")) << Recorded::file;
  EXPECT_EQ(Recorded::line, line);
}

// The result carries a message only when there is something to tell: a text supplied with the
// reply, or else a fixed sentence for a machine that is not running. A ready machine passes its
// timestamp through, and the number in a not-ready reply is kept in each case.
TEST(SystemReadiness, NotRunningMachinesGetAMessage) {
  namespace ready = ops::vm::system_ready;
  EXPECT_EQ(machine_not_running_error(ready::Success{ready::Ready{"2024-01-01T00:00:00Z"}}),
            SystemReadiness(SystemReady{"2024-01-01T00:00:00Z"}));
  EXPECT_EQ(
      machine_not_running_error(ready::Success{ready::NotReady{SystemNotReadyReason::vm_not_running, 12, std::nullopt}}),
            SystemReadiness(SystemNotReady{"machine is not running", 12}));
  // A running machine whose guest is not ready yet gets no message, so a caller can tell waiting
  // from a stopped machine.
  EXPECT_EQ(machine_not_running_error(ready::Success{ready::NotReady{SystemNotReadyReason::guest_not_ready, 5, std::nullopt}}),
            SystemReadiness(SystemNotReady{std::nullopt, 5}));
  // A supplied text wins for both reasons, also over the fixed "machine is not running" sentence.
  for (auto reason : {SystemNotReadyReason::vm_not_running, SystemNotReadyReason::guest_not_ready}) {
    EXPECT_EQ(machine_not_running_error(ready::Success{ready::NotReady{reason, 0, "kernel panic"}}),
              SystemReadiness(SystemNotReady{"kernel panic", 0}));
  }
}

}  // namespace
}  // namespace ze::rpc
