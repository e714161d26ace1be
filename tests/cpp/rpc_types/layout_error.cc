// The platform error and its enumerations, written from the error's wire
// description.
#include "rpc_types/declared_names.h"

namespace ze::rpc::testing {

// Numbers are wire values, and their gaps matter: the error has no variant 4 or 5, and
// SwitchFailed goes from slot 0 to slot 2. Closing a gap would give old numbers a new meaning.
// `strict` enums refuse an unlisted number, so Resource 16 fails to decode; `open` ones keep it,
// so a BootStage of 9 survives. Fields marked optional may be absent, as trace ids often are,
// while a missing required field fails the decode. ze_rpc::FailureKind is used as a field type but
// has no rows in this table. UpstreamKind lists Other before ReplicationDeadline, so new values go
// after 7, not before Other.
const std::string_view kErrorLayout = R"(
ze_rpc::error::Error | enum Error strict
ze_rpc::error::Error | variant Unauthorized 0
ze_rpc::error::Error | Unauthorized.message 0 string required
ze_rpc::error::Error | variant NotFound 1
ze_rpc::error::Error | NotFound.resource 0 ze_rpc::error::Resource required
ze_rpc::error::Error | NotFound.identifier 1 string required
ze_rpc::error::Error | variant PaymentRequired 2
ze_rpc::error::Error | variant InvalidRequest 3
ze_rpc::error::Error | InvalidRequest.message 0 string required
ze_rpc::error::Error | variant RateLimited 6
ze_rpc::error::Error | RateLimited.retry_after_ms 0 u64 required
ze_rpc::error::Error | variant Conflict 7
ze_rpc::error::Error | Conflict.message 0 string required
ze_rpc::error::Error | variant Forbidden 8
ze_rpc::error::Error | Forbidden.message 0 string required
ze_rpc::error::Error | variant CapacityExhausted 9
ze_rpc::error::Error | CapacityExhausted.message 0 string required
ze_rpc::error::Error | variant InternalError 10
ze_rpc::error::Error | InternalError.detail 0 string required
ze_rpc::error::Error | InternalError.trace_id 1 string optional
ze_rpc::error::Error | InternalError.trace_url 2 string optional
ze_rpc::error::Error | variant NotReady 11
ze_rpc::error::Error | NotReady.detail 0 string required
ze_rpc::error::Error | variant Cancelled 12
ze_rpc::error::Error | Cancelled.message 0 string required
ze_rpc::error::Error | variant VmBootFailed 13
ze_rpc::error::Error | VmBootFailed.stage 0 ze_rpc::error::BootStage required
ze_rpc::error::Error | VmBootFailed.kind 1 ze_rpc::FailureKind required
ze_rpc::error::Error | VmBootFailed.message 2 string required
ze_rpc::error::Error | VmBootFailed.retryable 3 bool required
ze_rpc::error::Error | VmBootFailed.trace_id 4 string optional
ze_rpc::error::Error | variant Upstream 14
ze_rpc::error::Error | Upstream.kind 0 ze_rpc::error::UpstreamKind required
ze_rpc::error::Error | Upstream.message 1 string required
ze_rpc::error::Error | Upstream.retryable 2 bool required
ze_rpc::error::Error | Upstream.trace_id 3 string optional
ze_rpc::error::Error | variant SwitchFailed 15
ze_rpc::error::Error | SwitchFailed.message 0 string required
ze_rpc::error::Error | SwitchFailed.trace_id 2 string optional
ze_rpc::error::Error | variant UsageLimitReached 16
ze_rpc::error::Error | UsageLimitReached.message 0 string required

ze_rpc::error::Resource | enum Resource strict
ze_rpc::error::Resource | variant Vm 0
ze_rpc::error::Resource | variant Volume 1
ze_rpc::error::Resource | variant Snapshot 2
ze_rpc::error::Resource | variant Branch 3
ze_rpc::error::Resource | variant Commit 4
ze_rpc::error::Resource | variant Preview 5
ze_rpc::error::Resource | variant ApiToken 6
ze_rpc::error::Resource | variant Trace 7
ze_rpc::error::Resource | variant Region 8
ze_rpc::error::Resource | variant Image 9
ze_rpc::error::Resource | variant Group 10
ze_rpc::error::Resource | variant GroupMember 11
ze_rpc::error::Resource | variant Migration 12
ze_rpc::error::Resource | variant Secret 13
ze_rpc::error::Resource | variant Share 14
ze_rpc::error::Resource | variant Template 15

ze_rpc::error::BootStage | enum BootStage open
ze_rpc::error::BootStage | variant PreparingRootfs 0
ze_rpc::error::BootStage | variant StartingStorage 1
ze_rpc::error::BootStage | variant RestoringSnapshot 2
ze_rpc::error::BootStage | variant SpawningVmm 3
ze_rpc::error::BootStage | variant ConfiguringNetwork 4
ze_rpc::error::BootStage | variant WaitingForGuest 5
ze_rpc::error::BootStage | variant ResizingMemory 6
ze_rpc::error::BootStage | variant Other 7

ze_rpc::error::UpstreamKind | enum UpstreamKind open
ze_rpc::error::UpstreamKind | variant Unreachable 0
ze_rpc::error::UpstreamKind | variant ConnectionRefused 1
ze_rpc::error::UpstreamKind | variant Timeout 2
ze_rpc::error::UpstreamKind | variant Disconnected 3
ze_rpc::error::UpstreamKind | variant Protocol 4
ze_rpc::error::UpstreamKind | variant Rejected 5
ze_rpc::error::UpstreamKind | variant Other 6
ze_rpc::error::UpstreamKind | variant ReplicationDeadline 7
)";

}  // namespace ze::rpc::testing
