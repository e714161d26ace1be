/*
 * Carries events and finished spans to whichever sink is installed for the process. An event goes
 * out at once, while a span gathers field values during its life and is handed over by its
 * destructor. Both look the sink up when they have something to send and ask it about the level
 * first. The sink pointer is shared state behind a mutex, with an atomic flag in front that
 * answers the common case of no sink.
 */
#include "tracing/tracing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/random.h"

namespace ze::tracing {
namespace {

// A function-local static is built on first use, so the mutex and the slot below are ready even
// for calls made during static initialisation.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink;
  return sink;
}
// Read on every event; a relaxed flag spares the mutex when nothing listens.
std::atomic<bool> g_has_sink{false};

// An id from the process's random source; all zeros is not a valid id.
template <std::size_t N>
void random_id(std::array<std::uint8_t, N>& out) {
  do {
    random_bytes(out);
  } while (std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * N);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Upper-case digits are refused. `out` may be partly written when this returns false, so callers
// must discard it then.
template <std::size_t N>
bool parse_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

const char* to_string(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "";
}

bool TraceContext::valid() const {
  auto nonzero = [](const auto& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  };
  return nonzero(trace_id) && nonzero(span_id);
}

std::string TraceContext::trace_id_hex() const { return hex(trace_id); }

std::string TraceContext::traceparent() const {
  return "00-" + hex(trace_id) + "-" + hex(span_id) + (sampled ? "-01" : "-00");
}

// The fixed offsets follow from the widths: 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55, with hyphens at 2,
// 35 and 52. Only version 00 is accepted.
std::optional<TraceContext> TraceContext::parse_traceparent(std::string_view header) {
  // version(2) - trace id(32) - span id(16) - flags(2)
  if (header.size() != 55 || header.substr(0, 3) != "00-" || header[35] != '-' || header[52] != '-') {
    return std::nullopt;
  }
  TraceContext context;
  std::array<std::uint8_t, 1> flags{};
  if (!parse_hex(header.substr(3, 32), context.trace_id) || !parse_hex(header.substr(36, 16), context.span_id) ||
      !parse_hex(header.substr(53, 2), flags) || !context.valid()) {
    return std::nullopt;
  }
  // Only the lowest flag bit is kept: flags "03" give sampled = true, and traceparent() then
  // writes "01".
  context.sampled = (flags[0] & 1) != 0;
  return context;
}

void set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  g_has_sink.store(sink != nullptr, std::memory_order_relaxed);
  sink_slot() = std::move(sink);
}

std::shared_ptr<Sink> current_sink() {
  // The flag is only a hint. A reader racing set_sink() may pass it and still find an empty slot,
  // so callers must test the result for null.
  if (!g_has_sink.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard lock(sink_mutex());
  // The returned copy shares ownership, so a sink replaced meanwhile stays alive until its caller
  // is done, and it is called without this lock held.
  return sink_slot();
}

bool enabled(Level level) {
  auto sink = current_sink();
  return sink && sink->enabled(level);
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           const Span* span) {
  auto sink = current_sink();
  // Checked before the Event is built, so an unwanted event costs no string copies here.
  if (!sink || !sink->enabled(level)) return;
  sink->on_event(Event{level, std::string(target), std::string(message), std::move(fields),
                       span ? span->name() : std::string()});
}

Span::Span(std::string name, std::string target, Level level, std::initializer_list<std::string_view> field_names,
           const Span* parent)
    : start_(std::chrono::steady_clock::now()) {
  record_.name = std::move(name);
  record_.target = std::move(target);
  record_.level = level;
  record_.fields.reserve(field_names.size());
  // Values start empty, and a field that is never recorded is reported that way.
  for (auto n : field_names) record_.fields.push_back(Field{std::string(n), {}});
  if (parent) {
    // Only the trace id comes from the parent. The span id is always drawn anew, and `sampled`
    // keeps its default of true.
    record_.context.trace_id = parent->context().trace_id;
  } else {
    random_id(record_.context.trace_id);
  }
  random_id(record_.context.span_id);
}

Span::~Span() {
  // An inert span has an empty name and leaves here without touching the sink.
  if (!live_ || record_.name.empty()) return;
  live_ = false;
  // Looked up at close rather than at construction, so the span goes to the sink installed now,
  // even if another was in place when it opened.
  auto sink = current_sink();
  if (!sink || !sink->enabled(record_.level)) return;
  record_.duration = std::chrono::steady_clock::now() - start_;
  sink->on_span_closed(record_);
}

// A later value for the same field replaces the earlier one. The search is linear and stops at the
// first match, so of two fields declared with one name only the first is ever filled.
void Span::record(std::string_view field, std::string value) {
  for (auto& f : record_.fields) {
    if (f.name == field) {
      f.value = std::move(value);
      return;
    }
  }
  // Only declared fields are recorded, as with the spans' declared schema.
}

void CapturingSink::on_event(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void CapturingSink::on_span_closed(const SpanRecord& span) {
  std::lock_guard lock(mutex_);
  spans_.push_back(span);
}

std::vector<Event> CapturingSink::events() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so the caller can walk it while other threads
  // add events.
  return events_;
}

std::vector<SpanRecord> CapturingSink::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

std::vector<Event> CapturingSink::events_with(std::string_view name, std::string_view value) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    for (const auto& f : e.fields) {
      if (f.name == name && f.value == value) {
        out.push_back(e);
        // One match is enough: an event carrying the same pair twice is still listed once.
        break;
      }
    }
  }
  return out;
}

}  // namespace ze::tracing
