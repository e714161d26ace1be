/*
 * Turns a progress event into two kinds of text: the name of its variant, looked up in the event's
 * codec schema, and a hand-worded line for people to read. Both functions dispatch on the held
 * alternative with std::visit and keep no state between calls. The file-local helpers format ids,
 * durations and counts, so every message writes them alike.
 */
#include "rpc_types/progress.h"
#include "support/overloaded.h"

#include <charconv>
#include <tuple>
#include <type_traits>

namespace ze::rpc::ops::vm::progress {
namespace {

// 36-character lowercase hyphenated form.
std::string uuid_text(const codec::Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Bytes 4, 6, 8 and 10 start a new group, which gives 8-4-4-4-12 digits; 32 digits and 4
    // hyphens fill the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // High half first, so byte 0xaf prints as "af".
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
  return out;
}

// Milliseconds as seconds with exactly two decimals ("1.50"), rounded from
// the double's exact value and independent of the process's locale.
std::string seconds_text(std::uint64_t elapsed_ms) {
  // The largest input, about 1.8e16 seconds, needs 17 digits, a point and 2 decimals, so 20
  // characters; the conversion cannot run out of room and its error code is not read.
  char buffer[64];
  // 1500 gives "1.50", while 1005 gives "1.00" because the double nearest 1.005 lies just below
  // it.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(elapsed_ms) / 1000.0,
                                     std::chars_format::fixed, 2);
  // std::to_chars writes no terminating null, so the length comes from the end pointer.
  return std::string(buffer, written.ptr);
}

std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string_view event_kind(const Event& event) {
  // Stays in place for codec::Unknown, which is an alternative of the event but has no entry in
  // the schema.
  std::string_view name = "Unknown";
  std::visit(
      [&](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        // Compares the held type with each schema entry in turn. The comma expression stores the
        // name and yields true, so the || fold stops at the first match.
        std::apply(
            [&](const auto&... variant) {
              (void)((std::is_same_v<A, typename std::remove_cvref_t<decltype(variant)>::Alternative>
                          ? (name = variant.name, true)
                          : false) ||
                     ...);
            },
            codec::kSchemaOf<Event>.variants);
      },
      event);
  return name;
}

// There is no catch-all handler, so a new alternative fails to compile until it gets its own
// wording. std::visit also needs one common return type, hence the explicit std::string in places.
std::string to_string(const Event& event) {
  return std::visit(
      Overloaded{
          [](const PullingImage& e) { return "resolving template " + e.image; },
          [](const ResolvingImage& e) { return "resolving template " + e.image; },
          [](const AllocatingVm& e) -> std::string {
            // Tested before the single-value cases, which would otherwise win and drop the other
            // value.
            if (e.node && e.region) return "Allocating VM on " + *e.node + " (" + *e.region + ")";
            if (e.node) return "Allocating VM on " + *e.node;
            if (e.region) return "Allocating VM in " + *e.region;
            return "Allocating VM";
          },
          [](const ConvertingRootfs& e) { return "Preparing rootfs " + e.image; },
          [](const IndexingRootfsManifest& e) {
            // With 12 files, cached set and reason "hit", the line reads "Reusing rootfs index (12
            // files: hit)".
            const std::string suffix = e.cache_reason.empty() ? "" : ": " + e.cache_reason;
            return (e.cached ? "Reusing rootfs index (" : "Indexing rootfs (") + num(e.files) + " files" + suffix +
                   ")";
          },
          [](const StartingVm& e) { return "Starting VM " + uuid_text(e.vm_id); },
          [](const Running& e) { return "Running " + uuid_text(e.vm_id); },
          [](const Forking& e) { return "Forking snapshot " + uuid_text(e.snapshot_id); },
          [](const Ready& e) { return "Ready " + uuid_text(e.vm_id); },
          [](const Failed&) { return std::string("Failed"); },
          [](const RootfsConverted& e) {
            // Integer division drops the remainder: 1'572'864 bytes show as 1 MB, and anything
            // below 1'048'576 as 0 MB.
            return std::string(e.from_cache ? "Cached " : "Converted ") + e.image + " (" + num(e.file_count) +
                   " files, " + num(e.block_count) + " blocks, " + num(e.total_bytes / 1'048'576) + " MB)";
          },
          [](const IndexedRootfsManifest& e) { return "Indexed rootfs in " + seconds_text(e.elapsed_ms) + "s"; },
          [](const RegisteringRootfsChunks& e) {
            return "Publishing rootfs manifest referencing " + num(e.chunks) + " file chunks";
          },
          [](const RegisteredRootfsChunks& e) {
            return "Published rootfs manifest referencing " + num(e.chunks) + " file chunks in " +
                   seconds_text(e.elapsed_ms) + "s";
          },
          [](const ServerVersion& e) { return "Server " + e.version; },
          [](const StepStarted& e) {
            // A zero total means the amount is unknown, so the counter and unit are left out; 8
            // "layers" would give "(0/8 layers)".
            if (e.total == 0) return "Step " + e.name;
            return "Step " + e.name + " (0/" + num(e.total) + " " + e.unit + ")";
          },
          [](const StepProgress& e) { return "Step progress " + num(e.done) + "/" + num(e.total); },
          [](const StepDone&) { return std::string("Step done"); },
          [](const StepFailed& e) { return "Step failed: " + e.reason; },
          [](const StepDebug& e) { return "Step debug " + e.key + "=" + e.value; },
          [](const StepDetail& e) { return "Step detail: " + e.detail; },
          [](const BuildFilesystemSubstep& e) {
            return "Build filesystem substep " + e.name + " in " + seconds_text(e.elapsed_ms) + "s";
          },
          [](const codec::Unknown& e) { return "Unknown progress event (wire index " + num(e.index) + ")"; },
      },
      event);
}

}  // namespace ze::rpc::ops::vm::progress
