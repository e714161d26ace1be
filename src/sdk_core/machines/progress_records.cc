/*
 * Flattens typed progress events into ProgressUpdate records, in two styles that must not be
 * mixed. progress_event_to_record uses kinds spelled like the event types and moves the event's
 * data into separate fields. create_item_to_record serves the create stream, with lower-case
 * kinds, the event's own text form as message and fewer fields filled. Both build on with_kind and
 * choose by the variant's held type.
 */
#include "sdk_core/machines/progress_records.h"

#include "support/utf8.h"
#include "support/uuid.h"
#include "support/overloaded.h"

namespace ze::core::machines {
namespace ev = rpc::ops::vm::progress;

namespace {

// Turns a wire id into hyphenated text, the one form in which this code puts ids into records.
std::string id_text(const codec::Uuid& id) { return uuid::Uuid(id).hyphenated(); }

// Leaves the remaining fields at their defaults, so a field the caller does not set reads as not
// supplied by the event.
ProgressUpdate with_kind(std::string kind, std::string message = {}) {
  ProgressUpdate update;
  update.kind = std::move(kind);
  update.message = std::move(message);
  return update;
}

// The create stream's kind of each event; the display texts come from the
// event's own text form.
std::string create_kind(const ev::Event& event) {
  // There is no catch-all, so a new event type fails to compile until it is given a kind. The
  // kinds cannot be derived from the type names: RegisteringRootfsChunks becomes
  // "publishing_rootfs" and IndexingRootfsManifest "indexing_rootfs". Readers of the stream see
  // these strings, so changing one changes the output.
  return std::visit(
      Overloaded{
          [](const ev::PullingImage&) { return "pulling_image"; },
          [](const ev::AllocatingVm&) { return "allocating_vm"; },
          [](const ev::ResolvingImage&) { return "resolving_image"; },
          [](const ev::ConvertingRootfs&) { return "converting_rootfs"; },
          [](const ev::IndexingRootfsManifest&) { return "indexing_rootfs"; },
          [](const ev::StartingVm&) { return "starting_vm"; },
          [](const ev::Running&) { return "running"; },
          [](const ev::Forking&) { return "forking"; },
          [](const ev::Ready&) { return "ready"; },
          [](const ev::Failed&) { return "failed"; },
          [](const ev::RootfsConverted&) { return "rootfs_converted"; },
          [](const ev::IndexedRootfsManifest&) { return "indexed_rootfs"; },
          [](const ev::RegisteringRootfsChunks&) { return "publishing_rootfs"; },
          [](const ev::RegisteredRootfsChunks&) { return "published_rootfs"; },
          [](const ev::ServerVersion&) { return "server_version"; },
          [](const ev::StepStarted&) { return "step_started"; },
          [](const ev::StepProgress&) { return "step_progress"; },
          [](const ev::StepDone&) { return "step_done"; },
          [](const ev::StepFailed&) { return "step_failed"; },
          [](const ev::StepDebug&) { return "step_debug"; },
          [](const ev::BuildFilesystemSubstep&) { return "build_filesystem_substep"; },
          [](const ev::StepDetail&) { return "step_detail"; },
          [](const codec::Unknown&) { return "unknown"; },
      },
      event);
}

}  // namespace

// Owns the event, and the handlers take it by mutable reference, so strings are moved out instead
// of copied. Every handler must return a ProgressUpdate, as std::visit needs one common type, and
// a new event type will not compile without a handler. An unknown event keeps its index as the
// message: index 31 gives kind "Unknown" and message "31".
ProgressUpdate progress_event_to_record(ev::Event event) {
  return std::visit(
      Overloaded{
          [](ev::PullingImage& e) { return with_kind("PullingImage", std::move(e.image)); },
          [](ev::AllocatingVm& e) {
            auto u = with_kind("AllocatingVm");
            // Placement goes into its own fields and the message stays empty, so a display has to
            // build its text from node and region.
            u.node = std::move(e.node);
            u.region = std::move(e.region);
            return u;
          },
          [](ev::ResolvingImage& e) { return with_kind("ResolvingImage", std::move(e.image)); },
          [](ev::ConvertingRootfs& e) { return with_kind("ConvertingRootfs", std::move(e.image)); },
          [](ev::IndexingRootfsManifest& e) {
            auto u = with_kind("IndexingRootfsManifest");
            // Counts files here but chunks in the two chunk-registering events, so item_count has
            // a meaning only together with the kind.
            u.item_count = e.files;
            u.cached = e.cached;
            u.cache_reason = std::move(e.cache_reason);  // present, empty when none came
            return u;
          },
          [](ev::StartingVm& e) {
            auto u = with_kind("StartingVm");
            // The same field is filled for Running and Ready, which lets a reader match the three
            // events to one machine.
            u.machine_id = id_text(e.vm_id);
            return u;
          },
          [](ev::Running& e) {
            auto u = with_kind("Running");
            u.machine_id = id_text(e.vm_id);
            return u;
          },
          // The snapshot's id is not a machine's: it goes in the message.
          [](ev::Forking& e) { return with_kind("Forking", id_text(e.snapshot_id)); },
          [](ev::Ready& e) {
            auto u = with_kind("Ready");
            u.machine_id = id_text(e.vm_id);
            return u;
          },
          [](ev::Failed&) { return with_kind("Failed"); },
          [](ev::RootfsConverted& e) {
            auto u = with_kind("RootfsConverted", std::move(e.image));
            // The counts and the cache flag have fields of their own, because the message is taken
            // by the image name.
            u.file_count = e.file_count;
            u.block_count = e.block_count;
            u.total_bytes = e.total_bytes;
            u.from_cache = e.from_cache;
            return u;
          },
          [](ev::IndexedRootfsManifest& e) {
            auto u = with_kind("IndexedRootfsManifest");
            u.elapsed_ms = e.elapsed_ms;
            return u;
          },
          [](ev::RegisteringRootfsChunks& e) {
            auto u = with_kind("RegisteringRootfsChunks");
            u.item_count = e.chunks;
            return u;
          },
          [](ev::RegisteredRootfsChunks& e) {
            auto u = with_kind("RegisteredRootfsChunks");
            // Covers the chunks of the event as a whole count; new_chunks is reported beside it
            // and does not replace it.
            u.item_count = e.chunks;
            u.elapsed_ms = e.elapsed_ms;
            u.new_chunks = e.new_chunks;  // 0 when the event carried none
            return u;
          },
          [](ev::ServerVersion& e) {
            auto u = with_kind("ServerVersion", std::move(e.version));
            u.committed_at = e.committed_at;
            return u;
          },
          [](ev::StepStarted& e) {
            auto u = with_kind("StepStarted", std::move(e.name));
            // The step's id links its later events to this one. The name arrives here alone: after
            // a start with id 3 and name "copy", progress on step 3 has an empty message, so a
            // reader must remember names by id.
            u.step_id = e.step_id;
            u.total = e.total;  // present at 0 too
            return u;
          },
          [](ev::StepProgress& e) {
            auto u = with_kind("StepProgress");
            u.step_id = e.step_id;
            // Both numbers are copied as they came, with no check that done stays within total.
            u.done = e.done;
            u.total = e.total;
            return u;
          },
          [](ev::StepDone& e) {
            auto u = with_kind("StepDone");
            u.step_id = e.step_id;
            return u;
          },
          [](ev::StepFailed& e) {
            // The reason becomes the message; the step's name is not repeated, so it must be
            // looked up by step_id.
            auto u = with_kind("StepFailed", std::move(e.reason));
            u.step_id = e.step_id;
            return u;
          },
          [](ev::StepDebug& e) {
            // Joins the pair into one text: key "arch" and value "arm" give "arch=arm".
            auto u = with_kind("StepDebug", e.key + "=" + e.value);
            u.step_id = e.step_id;
            return u;
          },
          [](ev::BuildFilesystemSubstep& e) {
            auto u = with_kind("BuildFilesystemSubstep", std::move(e.name));
            u.elapsed_ms = e.elapsed_ms;
            return u;
          },
          [](ev::StepDetail& e) {
            auto u = with_kind("StepDetail", std::move(e.detail));
            u.step_id = e.step_id;
            return u;
          },
          [](codec::Unknown& e) { return with_kind("Unknown", std::to_string(e.index)); },
      },
      event);
}

// Tries the build's own items first and treats the rest as machine progress events. Unlike
// progress_event_to_record, it takes the display text of an event from ev::to_string.
ProgressUpdate create_item_to_record(CreateItem item) {
  namespace tc = rpc::ops::template_::create;
  if (auto* yield = std::get_if<tc::Yield>(&item)) {
    return std::visit(Overloaded{
                          [](tc::Output& o) {
                            // The message is a fixed label; the output itself is found in the two
                            // text fields alone.
                            auto u = with_kind("output", "build output");
                            // The record holds text, so both streams go through a lossy
                            // conversion. The result may therefore differ from the bytes the build
                            // wrote.
                            u.stdout_text = lossy_utf8(o.stdout_);
                            u.stderr_text = lossy_utf8(o.stderr_);
                            return u;
                          },
                          [](tc::Phase& p) {
                            std::string name(rpc::to_string(p.phase));
                            // Copies the name into the message. The move into `phase` has to come
                            // after this, or the message would be built from a moved-from string.
                            auto u = with_kind("phase", name);
                            u.phase = std::move(name);
                            return u;
                          },
                          [](tc::Graph&) { return with_kind("graph", "build graph updated"); },
                          // Dropped before it gets here; named for completeness.
                          [](codec::Unknown&) { return with_kind("unknown", "unknown build item"); },
                      },
                      *yield);
  }
  // std::get throws if the item holds anything but an event, so another alternative in CreateItem
  // would need its own branch above.
  auto& event = std::get<ev::Event>(item);
  // Kind and message are built while the event is whole. The handlers below take it as const and
  // copy from it, so the event is not changed.
  ProgressUpdate u = with_kind(create_kind(event), ev::to_string(event));
  // Adds fields for placement and steps. Other events reach the generic handler and keep just kind
  // and message, so the machine id of Ready or the counts of RootfsConverted get no field here.
  // That handler also accepts new event types silently: one with data worth a field needs its own
  // handler, which the compiler will not ask for.
  std::visit(Overloaded{
                 [&](const ev::AllocatingVm& e) {
                   u.node = e.node;
                   u.region = e.region;
                 },
                 [&](const ev::StepStarted& e) {
                   u.step_id = e.step_id;
                   // Gives the stream a starting point before any progress arrives: a step with
                   // total 8 reads as 0 of 8 at once. progress_event_to_record leaves `done` unset
                   // for the same event.
                   u.done = 0;
                   u.total = e.total;
                 },
                 [&](const ev::StepProgress& e) {
                   u.step_id = e.step_id;
                   // Replaces the starting 0 with the event's own count, in a new record; nothing
                   // is added up between events.
                   u.done = e.done;
                   u.total = e.total;
                 },
                 [&](const ev::StepDone& e) { u.step_id = e.step_id; },
                 [&](const ev::StepFailed& e) { u.step_id = e.step_id; },
                 [&](const ev::StepDebug& e) { u.step_id = e.step_id; },
                 [&](const ev::StepDetail& e) { u.step_id = e.step_id; },
                 [](const auto&) {},
             },
             event);
  return u;
}

}  // namespace ze::core::machines
