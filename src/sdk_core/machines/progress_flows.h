// The three progress-reporting machine operations, each run through the
// progress pump: start a machine, restore a snapshot into a new machine,
// boot a new machine from an image reference.
//
// Coroutines for the call bodies of this folder (they carry Asio in their
// signatures only); each gets the client's transport first and fails
// before any call when it cannot.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "rpc_types/build_stream.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client.h"
#include "sdk_core/machines/progress_sink.h"
#include "support/uuid.h"

namespace ze::core::machines {

// "vm.start" with the name slot left out; the started machine's record.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> start_vm_with_progress(ClientInner& inner, uuid::Uuid id,
                                                                         ProgressSink sink, CancelWatch* cancel);
// The same start with every event discarded, in its own span: the start of
// a machine handle that reports no progress.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> start_with_name(ClientInner& inner, uuid::Uuid id,
                                                                  CancelWatch* cancel);

// The two calls that make a machine run on to their reply once sent, even
// when `cancel` (what their waits give up for) is null or has fired: only
// the reply names the machine. `caller` (may be null) is whose cancel, while
// the request still waits for a stream, means it is never sent.

// "vm.vcs.restore"; the new machine's record (its id is not the
// snapshot's). `node` and `region` are filled by a create only.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> restore_snapshot_with_progress(
    ClientInner& inner, uuid::Uuid snapshot_id, std::optional<std::string> name, std::optional<std::string> node,
    std::optional<std::string> region, ProgressSink sink, CancelWatch* cancel, CancelWatch* caller);

// "vm.build_commit", after checking the image reference (InvalidImageRef
// with the text, nothing opened, when it does not pass).
boost::asio::awaitable<Result<rpc::ops::vm::build_commit::Success, SdkError>> collect_build_commit_progress(
    ClientInner& inner, rpc::ops::vm::build_commit::Request request, ProgressSink sink, CancelWatch* cancel,
    CancelWatch* caller);

// The image check alone.
std::optional<SdkError> check_image_reference(const std::string& image);

}  // namespace ze::core::machines
