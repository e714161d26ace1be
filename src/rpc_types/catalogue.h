// Every operation the client calls, with its request and reply types, what
// its stream carries and on which lanes.
//
// Heavy: it includes every message type. Include it where operations are
// instantiated or listed (the call layer, the schema dump), not in headers
// that many files include.
#pragma once

#include "rpc_types/all_types.h"
#include "rpc_types/operation.h"

namespace ze::rpc::catalogue {

using codec::Unit;
// The kind for one request answered by one reply. Unary below is the only alias that names it, and
// it pairs it with Flow::unary, the platform as target and no streams, so a single-reply operation
// needs just a name and two types.
constexpr CallKind kUnary = CallKind::unary;
// The kind given by every operation here that is not declared through Unary, whatever its flow:
// server_stream, bidi or datagram. The kind alone therefore does not tell whether the client sends
// anything after the request: VmLogsStream has an empty Sends, while VmFsWriteBytes, of the same
// kind, sends RawBytes. Nor does it promise a reply: StreamingSubscribeVmStatus is streaming with
// NoSuccess as its reply type, and its reply lane is kNoLane to match. Those two settings belong
// together, so change both or neither.
constexpr CallKind kStreaming = CallKind::streaming;
// The target that Unary fixes, and that the streams of the first section name themselves. Several
// names exist for both targets with different shapes: "vm.shell" and "vm.port_forward" are
// single-reply calls to the platform, while "shell" and "port_forward" are the bidi streams to the
// agent. The request type can still be common: session::port_forward::Request serves
// VmPortForward, VmUdpPortForward, PortForward and UdpPortForward, so a change to its fields
// alters four operations across both targets.
constexpr Target kPlatform = Target::platform;
// The target of Exec, Shell, PortForward, UdpPortForward and Switch, all of them streaming. Switch
// reuses the Yield and Success types of VmSwitch but not its request or its lanes: "vm.switch" has
// yields on lane 0 and the reply on lane 1, while "switch" has closure bytes on lane 0, yields on
// lane 1 and the reply on lane 2. Code that handles both must take the lane from the operation
// instead of assuming that yields arrive on lane 0.
constexpr Target kAgent = Target::agent;

// Shorthand that leaves the caller only the wire name and the two message types; streams, sends
// and lanes stay at the defaults of Operation. The target is fixed too, so a single-reply call to
// the agent cannot be declared with it. Req and Succ need not belong to the operation's own
// namespace: SecretSet sends a plain EnvVar, and PreviewCreate, PreviewGet and PreviewPromote
// share one Detail reply. Declaring an alias does not list it: it must also be added to All at the
// end, because kOperations is built from All alone, and an alias left out still compiles but is
// absent from the table.
template <OpName Name, class Req, class Succ>
using Unary = Operation<Name, kUnary, kPlatform, Flow::unary, Req, Succ>;

// Most streams carry their data on lane 0 and the reply on lane 1; the
// others spell their lanes out where they are declared.
constexpr Lanes kItemsThenReply{.reply = 1, .items = 0};
// The same two lanes as above, but with lane 0 marked as raw bytes instead of encoded items;
// VmFsReadBytes and VmFsReadStream use it with Streams<RawBytes>. The marking has to agree with
// the Streams list, yet the order of that list does not number the lanes: Switch lists its Yield
// before RawBytes although bytes is 0 and items is 1, and Shell lists RawBytes first with bytes on
// 1, items on 2 and the reply on 0. Designators must follow the order in which Lanes declares its
// members, so keep reply first when adding another constant.
constexpr Lanes kBytesThenReply{.reply = 1, .bytes = 0};

namespace vm = ops::vm;
using ProgressEvent = ops::vm::progress::Event;

// ---- Sent to the platform ---------------------------------------------------------

using Me = Unary<"me", ops::me::Request, ops::me::Success>;
using VmList = Unary<"vm.list", vm::list::Request, vm::list::Success>;
using VmGet = Unary<"vm.get", vm::get::Request, vm::get::Success>;
using VmGetByName = Unary<"vm.get_by_name", vm::get_by_name::Request, vm::get_by_name::Success>;
using VmStart = Operation<"vm.start", kStreaming, kPlatform, Flow::server_stream, vm::start::Request,
                          vm::start::Success, Streams<ProgressEvent>, Sends<>, kItemsThenReply>;
using VmStop = Unary<"vm.stop", vm::stop::Request, vm::stop::Success>;
using VmRestart = Unary<"vm.restart", vm::restart::Request, vm::restart::Success>;
using VmDelete = Unary<"vm.delete", vm::delete_::Request, vm::delete_::Success>;
using VmRename = Unary<"vm.rename", vm::rename::Request, vm::rename::Success>;
using VmSnapshot = Unary<"vm.snapshot", vm::snapshot::Request, vm::snapshot::Success>;
using VmSetInternet = Unary<"vm.set_internet", vm::set_internet::Request, vm::set_internet::Success>;
using VmApplyGroups = Unary<"vm.apply_groups", vm::apply_groups::Request, vm::apply_groups::Success>;
using VmReload = Unary<"vm.reload", vm::reload::Request, vm::reload::Success>;
using VmSysrq = Unary<"vm.sysrq", vm::sysrq::Request, vm::sysrq::Success>;
using VmMetrics = Unary<"vm.metrics", vm::metrics::Request, vm::metrics::Success>;
using VmListMetrics = Unary<"vm.list_metrics", vm::list_metrics::Request, vm::list_metrics::Success>;
using VmListLocalEndpoints =
    Unary<"vm.list_local_endpoints", vm::list_local_endpoints::Request, vm::list_local_endpoints::Success>;
using VmStartupInfo = Unary<"vm.startup_info", vm::startup_info::Request, vm::startup_info::Success>;
using VmRuntimeStatus = Unary<"vm.runtime_status", vm::runtime_status::Request, vm::runtime_status::Success>;
using VmReconfigureNetwork =
    Unary<"vm.reconfigure_network", vm::reconfigure_network::Request, vm::reconfigure_network::Success>;
using VmSystemReady = Unary<"vm.system_ready", vm::system_ready::Request, vm::system_ready::Success>;
using VmLogs = Unary<"vm.logs", vm::logs::Request, vm::logs::Success>;
using VmLogsStream = Operation<"vm.logs_stream", kStreaming, kPlatform, Flow::server_stream, vm::logs_stream::Request,
                               vm::logs_stream::Success, Streams<vm::logs_stream::Yield>, Sends<>,
                               kItemsThenReply>;
using VmSpawn = Unary<"vm.spawn", vm::spawn::Request, vm::spawn::Success>;
using VmConnectToken = Unary<"vm.connect_token", vm::connect_token::Request, vm::connect_token::Success>;
using VmBuildCommit = Operation<"vm.build_commit", kStreaming, kPlatform, Flow::server_stream,
                                vm::build_commit::Request, vm::build_commit::Success, Streams<ProgressEvent>, Sends<>,
                                kItemsThenReply>;
using VmSwitch = Operation<"vm.switch", kStreaming, kPlatform, Flow::server_stream, vm::switch_::Request,
                           vm::switch_::Success, Streams<vm::switch_::Yield>, Sends<>, kItemsThenReply>;
using VmShell = Unary<"vm.shell", vm::shell::Request, vm::shell::Success>;
using VmPortForward = Unary<"vm.port_forward", session::port_forward::Request, vm::port_forward::Success>;
using VmUdpPortForward =
    Unary<"vm.udp_port_forward", session::port_forward::Request, vm::udp_port_forward::Success>;
using VmFsList = Unary<"vm.fs.list", vm::fs::list::Request, vm::fs::list::Success>;
using VmFsReadBytes = Operation<"vm.fs.read_bytes", kStreaming, kPlatform, Flow::server_stream,
                                vm::fs::read_bytes::Request, vm::fs::read_bytes::Success, Streams<RawBytes>, Sends<>,
                                kBytesThenReply>;
using VmFsReadStream = Operation<"vm.fs.read_stream", kStreaming, kPlatform, Flow::server_stream,
                                 vm::fs::read_stream::Request, vm::fs::read_stream::Success, Streams<RawBytes>, Sends<>,
                                 kBytesThenReply>;
// The preflight names the chunks the agent lacks; the client then sends them.
using VmFsWriteBytes =
    Operation<"vm.fs.write_bytes", kStreaming, kPlatform, Flow::bidi, vm::fs::write_bytes::Request,
              vm::fs::write_bytes::Success, Streams<InResult<vm::fs::write_bytes::Preflight>>, Sends<RawBytes>,
              Lanes{.reply = 1, .preflight = 0}>;
using VmSecretsSet = Unary<"vm.secrets.set", vm::secrets::set::Request, vm::secrets::set::Success>;
using VmSecretsList = Unary<"vm.secrets.list", vm::secrets::list::Request, vm::secrets::list::Success>;
using VmSecretsDelete = Unary<"vm.secrets.delete", vm::secrets::delete_::Request, vm::secrets::delete_::Success>;
using VmVcsListSnapshots =
    Unary<"vm.vcs.list_snapshots", vm::vcs::list_snapshots::Request, vm::vcs::list_snapshots::Success>;
using VmVcsGetMigration =
    Unary<"vm.vcs.get_migration", vm::vcs::get_migration::Request, vm::vcs::get_migration::Success>;
using VmVcsMigrate = Unary<"vm.vcs.migrate", vm::vcs::migrate::Request, vm::vcs::migrate::Success>;
using VmVcsCancelMigration =
    Unary<"vm.vcs.cancel_migration", vm::vcs::cancel_migration::Request, vm::vcs::cancel_migration::Success>;
using VmVcsRestore = Operation<"vm.vcs.restore", kStreaming, kPlatform, Flow::server_stream,
                               vm::vcs::restore::Request, vm::vcs::restore::Success, Streams<ProgressEvent>, Sends<>,
                               kItemsThenReply>;
// No reply: the stream is the status events, until it ends.
using StreamingSubscribeVmStatus =
    Operation<"streaming.subscribe_vm_status", kStreaming, kPlatform, Flow::server_stream,
              ops::streaming::subscribe_vm_status::Request, NoSuccess, Streams<subscribe::VmStatusEvent>, Sends<>,
              Lanes{.reply = kNoLane, .items = 0}>;
using GroupCreate = Unary<"group.create", ops::group::create::Request, ops::group::create::Success>;
using GroupDelete = Unary<"group.delete", ops::group::delete_::Request, ops::group::delete_::Success>;
using GroupList = Unary<"group.list", ops::group::list::Request, ops::group::list::Success>;
using GroupAddMember = Unary<"group.add_member", ops::group::add_member::Request, ops::group::add_member::Success>;
using GroupRemoveMember =
    Unary<"group.remove_member", ops::group::remove_member::Request, ops::group::remove_member::Success>;
using GroupListMembers =
    Unary<"group.list_members", ops::group::list_members::Request, ops::group::list_members::Success>;
using SecretSet = Unary<"secret.set", EnvVar, ops::secret::set::Success>;
using SecretList = Unary<"secret.list", ops::secret::list::Request, ops::secret::list::Success>;
using SecretDelete = Unary<"secret.delete", ops::secret::delete_::Request, ops::secret::delete_::Success>;
using VolumeGet = Unary<"volume.get", ops::volume::get::Request, ops::volume::get::Success>;
using VolumeList = Unary<"volume.list", ops::volume::list::Request, ops::volume::list::Success>;
using VolumeListSnapshots =
    Unary<"volume.list_snapshots", ops::volume::list_snapshots::Request, ops::volume::list_snapshots::Success>;
using PreviewCreate = Unary<"preview.create", ops::preview::create::Request, types::resource::preview::Detail>;
using PreviewGet = Unary<"preview.get", ops::preview::get::Request, types::resource::preview::Detail>;
using PreviewPromote = Unary<"preview.promote", ops::preview::promote::Request, types::resource::preview::Detail>;
using PreviewList = Unary<"preview.list", ops::preview::list::Request, ops::preview::list::Success>;
using PreviewStop = Unary<"preview.stop", ops::preview::stop::Request, ops::preview::stop::Success>;
using TemplateCreate =
    Operation<"template.create", kStreaming, kPlatform, Flow::server_stream, ops::template_::create::Request,
              ops::template_::create::Success, Streams<ops::template_::create::Yield>, Sends<>, kItemsThenReply>;
using TemplateList = Unary<"template.list", ops::template_::list::Request, ops::template_::list::Success>;
using TemplateRemove = Unary<"template.remove", ops::template_::remove::Request, ops::template_::remove::Success>;
using TemplateSetWarm =
    Unary<"template.set_warm", ops::template_::set_warm::Request, ops::template_::set_warm::Success>;
using BillingStatus = Unary<"billing.status", ops::billing::status::Request, ops::billing::status::Success>;
using BillingGetToken =
    Unary<"billing.get_token", ops::billing::get_token::Request, ops::billing::get_token::Success>;
using BillingListTokens =
    Unary<"billing.list_tokens", ops::billing::list_tokens::Request, ops::billing::list_tokens::Success>;
using BillingCreateToken =
    Unary<"billing.create_token", ops::billing::create_token::Request, ops::billing::create_token::Success>;
using BillingUpdateToken =
    Unary<"billing.update_token", ops::billing::update_token::Request, ops::billing::update_token::Success>;
using BillingRevokeToken =
    Unary<"billing.revoke_token", ops::billing::revoke_token::Request, ops::billing::revoke_token::Success>;
using BillingUsageEvents =
    Unary<"billing.usage_events", ops::billing::usage_events::Request, ops::billing::usage_events::Success>;
using BillingUsageSummary =
    Unary<"billing.usage_summary", ops::billing::usage_summary::Request, ops::billing::usage_summary::Success>;
using BillingCreateCheckout =
    Unary<"billing.create_checkout", ops::billing::create_checkout::Request, ops::billing::create_checkout::Success>;
using ObservabilityQueryLogs = Unary<"observability.query_logs", ops::observability::query_logs::Request,
                                     types::observability::QueryLogsResponse>;
using ObservabilitySearchTraces = Unary<"observability.search_traces", ops::observability::search_traces::Request,
                                        types::observability::SearchTracesResponse>;
using ObservabilityTraceSpanTree =
    Unary<"observability.trace_span_tree", ops::observability::trace_span_tree::Request,
          types::observability::GetTraceSpanTreeResponse>;
using RegionList = Unary<"region.list", ops::region::list::Request, ops::region::list::Success>;
using CiGithubToken = Unary<"ci.github_token", ops::ci::github_token::Request, ops::ci::github_token::Success>;
// The content-store upload: the store answers which chunks it lacks, the
// client sends upload frames and the missing chunks' bodies.
using Ingest = Operation<"ingest", kStreaming, kPlatform, Flow::bidi, cas::ingest::Request, cas::ingest::Success,
                         Streams<cas::ingest::PresenceBatch>, Sends<UploadFrame, ChunkBody>, kItemsThenReply>;

// ---- Sent to a machine's agent ----------------------------------------------------

using Exec = Operation<"exec", kStreaming, kAgent, Flow::server_stream, session::exec::Request,
                       session::exec::Success, Streams<session::exec::Yield>, Sends<>, kItemsThenReply>;
using Shell = Operation<"shell", kStreaming, kAgent, Flow::bidi, session::shell::Request,
                        session::shell::OpenSuccess, Streams<RawBytes, session::shell::ServerEvent>,
                        Sends<RawBytes, ShellControl>, Lanes{.reply = 0, .items = 2, .bytes = 1}>;
using PortForward = Operation<"port_forward", kStreaming, kAgent, Flow::bidi, session::port_forward::Request, Unit,
                              Streams<RawBytes>, Sends<RawBytes>, Lanes{.reply = 0, .bytes = 1}>;
using UdpPortForward = Operation<"udp_port_forward", kStreaming, kAgent, Flow::datagram,
                                 session::port_forward::Request, Unit, Streams<session::udp::Packet>,
                                 Sends<session::udp::Packet>>;
// The agent asks for store paths; the client streams them back: the offered
// closure on lane 0, the export on lane 1.
using Switch = Operation<"switch", kStreaming, kAgent, Flow::bidi, session::switch_::Request, vm::switch_::Success,
                         Streams<vm::switch_::Yield, RawBytes>, Sends<RawBytes, RawBytes>,
                         Lanes{.reply = 2, .items = 1, .bytes = 0}>;

using All = OperationList<
    Me, VmList, VmGet, VmGetByName, VmStart, VmStop, VmRestart, VmDelete, VmRename, VmSnapshot, VmSetInternet,
    VmApplyGroups, VmReload, VmSysrq, VmMetrics, VmListMetrics, VmListLocalEndpoints, VmStartupInfo, VmRuntimeStatus,
    VmReconfigureNetwork, VmSystemReady, VmLogs, VmLogsStream, VmSpawn, VmConnectToken, VmBuildCommit, VmSwitch,
    VmShell, VmPortForward, VmUdpPortForward, VmFsList, VmFsReadBytes, VmFsReadStream, VmFsWriteBytes, VmSecretsSet,
    VmSecretsList, VmSecretsDelete, VmVcsListSnapshots, VmVcsGetMigration, VmVcsMigrate, VmVcsCancelMigration,
    VmVcsRestore, StreamingSubscribeVmStatus, GroupCreate, GroupDelete, GroupList, GroupAddMember, GroupRemoveMember,
    GroupListMembers, SecretSet, SecretList, SecretDelete, VolumeGet, VolumeList, VolumeListSnapshots, PreviewCreate,
    PreviewGet, PreviewPromote, PreviewList, PreviewStop, TemplateCreate, TemplateList, TemplateRemove,
    TemplateSetWarm, BillingStatus, BillingGetToken, BillingListTokens, BillingCreateToken, BillingUpdateToken,
    BillingRevokeToken, BillingUsageEvents, BillingUsageSummary, BillingCreateCheckout, ObservabilityQueryLogs,
    ObservabilitySearchTraces, ObservabilityTraceSpanTree, RegionList, CiGithubToken, Ingest, Exec, Shell, PortForward,
    UdpPortForward, Switch>;

}  // namespace ze::rpc::catalogue

namespace ze::rpc {

// Every operation as data, in catalogue order.
inline constexpr auto kOperations = operation_table(catalogue::All{});

}  // namespace ze::rpc
