// Which server-to-client lane carries what, fixed per streaming operation,
// and how many client-to-server lanes it has. The platform and the agents
// number the lanes so; lane 255 always carries server trace events and any
// lane not listed fails the call.
//
// Heavy (the whole catalogue): include it where calls are instantiated.
#pragma once

#include "rpc_transport/streaming/context.h"
#include "rpc_types/catalogue.h"

namespace ze::rpc_transport::streaming {

// Items on lane 0, the reply on lane 1: progress-reporting operations,
// command output, logs, content-store presence batches.
template <class T, class S, std::size_t Ingress = 0>
struct ItemsThenReply : ShapeBase {
  using Item = T;
  static constexpr int kItemLane = 0;
  using Reply = S;
  static constexpr int kReplyLane = 1;
  static constexpr std::size_t kIngressLanes = Ingress;
};

// Raw bytes on lane 0, the reply on lane 1: file reads.
template <class S>
struct BytesThenReply : ShapeBase {
  static constexpr int kBytesLane = 0;
  using Reply = S;
  static constexpr int kReplyLane = 1;
};

// A file write: the preflight answer on lane 0, the final result on lane 1,
// the chunks the preflight asked for on ingress lane 0.
struct WriteBytesShape : ShapeBase {
  using Preflight = rpc::ops::vm::fs::write_bytes::Preflight;
  static constexpr int kPreflightLane = 0;
  using Reply = rpc::ops::vm::fs::write_bytes::Success;
  static constexpr int kReplyLane = 1;
  static constexpr std::size_t kIngressLanes = 1;
};

// A TCP byte stream: the reply on lane 0, the bytes on lane 1, the client's
// bytes on ingress lane 0.
struct PortForwardShape : ShapeBase {
  using Reply = codec::Unit;
  static constexpr int kReplyLane = 0;
  static constexpr int kBytesLane = 1;
  static constexpr std::size_t kIngressLanes = 1;
};

// A shell: the reply on lane 0, terminal output on lane 1, server events on
// lane 2; input on ingress lane 0, control messages on ingress lane 1.
struct ShellShape : ShapeBase {
  using Reply = rpc::session::shell::OpenSuccess;
  static constexpr int kReplyLane = 0;
  static constexpr int kBytesLane = 1;
  using Item = rpc::session::shell::ServerEvent;
  static constexpr int kItemLane = 2;
  static constexpr std::size_t kIngressLanes = 2;
};

// An agent-side activation: the guest's answer as bytes on lane 0, progress
// on lane 1, the reply on lane 2; the offered closure on ingress lane 0, the
// export on ingress lane 1.
struct SwitchShape : ShapeBase {
  static constexpr int kBytesLane = 0;
  using Item = rpc::ops::vm::switch_::Yield;
  static constexpr int kItemLane = 1;
  using Reply = rpc::ops::vm::switch_::Success;
  static constexpr int kReplyLane = 2;
  static constexpr std::size_t kIngressLanes = 2;
};

// A subscription: items on lane 0 and no reply; its end says nothing of why.
template <class T>
struct ItemsOnly : ShapeBase {
  using Item = T;
  static constexpr int kItemLane = 0;
  static constexpr std::string_view kUnexpectedLane = "unexpected lane for yield stream: ";
};

// A UDP forward: the reply on lane 0; the packets travel as datagrams.
struct UdpForwardShape : ShapeBase {
  using Reply = codec::Unit;
  static constexpr int kReplyLane = 0;
  static constexpr bool kDatagramFlow = true;
};

template <class Op>
struct LaneMap;

namespace cat = rpc::catalogue;
using ProgressEvent = rpc::ops::vm::progress::Event;

template <> struct LaneMap<cat::VmStart> { using type = ItemsThenReply<ProgressEvent, cat::VmStart::Success>; };
template <> struct LaneMap<cat::VmVcsRestore> { using type = ItemsThenReply<ProgressEvent, cat::VmVcsRestore::Success>; };
template <> struct LaneMap<cat::VmBuildCommit> { using type = ItemsThenReply<ProgressEvent, cat::VmBuildCommit::Success>; };
template <> struct LaneMap<cat::VmSwitch> {
  using type = ItemsThenReply<rpc::ops::vm::switch_::Yield, cat::VmSwitch::Success>;
};
template <> struct LaneMap<cat::TemplateCreate> {
  using type = ItemsThenReply<rpc::ops::template_::create::Yield, cat::TemplateCreate::Success>;
};
template <> struct LaneMap<cat::Exec> { using type = ItemsThenReply<rpc::session::exec::Yield, cat::Exec::Success>; };
template <> struct LaneMap<cat::VmLogsStream> {
  using type = ItemsThenReply<rpc::ops::vm::logs_stream::Yield, cat::VmLogsStream::Success>;
};
template <> struct LaneMap<cat::VmFsReadBytes> { using type = BytesThenReply<cat::VmFsReadBytes::Success>; };
template <> struct LaneMap<cat::VmFsReadStream> { using type = BytesThenReply<cat::VmFsReadStream::Success>; };
template <> struct LaneMap<cat::Ingest> {
  using type = ItemsThenReply<rpc::cas::ingest::PresenceBatch, cat::Ingest::Success, 2>;
};
template <> struct LaneMap<cat::VmFsWriteBytes> { using type = WriteBytesShape; };
template <> struct LaneMap<cat::PortForward> { using type = PortForwardShape; };
template <> struct LaneMap<cat::Shell> { using type = ShellShape; };
template <> struct LaneMap<cat::Switch> { using type = SwitchShape; };
template <> struct LaneMap<cat::StreamingSubscribeVmStatus> { using type = ItemsOnly<rpc::subscribe::VmStatusEvent>; };
template <> struct LaneMap<cat::UdpPortForward> { using type = UdpForwardShape; };

template <class Op>
using ShapeOf = typename LaneMap<Op>::type;

}  // namespace ze::rpc_transport::streaming
