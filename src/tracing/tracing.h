// Structured diagnostics: events with a level, a target (the module path
// that emits them), a message and named fields, inside spans named after
// the function that opened them. A span also carries a trace context in the
// W3C form (ids and "traceparent" text) that ties its children together.
//
// Events go to one process-wide sink, none by default. Emitting is cheap
// when no sink wants the level: callers guard field formatting with
// enabled().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ze::tracing {

enum class Level : std::uint8_t { trace, debug, info, warn, error };
const char* to_string(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::string span;  // the name of the span it was emitted in, if any
};

// The distributed trace context of a span: ids of 16 and 8 bytes, valid when
// neither is all zero.
struct TraceContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  bool sampled = true;

  bool valid() const;
  std::string trace_id_hex() const;  // 32 lowercase hex digits
  // "00-<trace id>-<span id>-01"
  std::string traceparent() const;
  static std::optional<TraceContext> parse_traceparent(std::string_view header);
};

// A finished span: its name, its recorded fields and how long it lived.
struct SpanRecord {
  std::string name;
  std::string target;
  Level level;
  std::vector<Field> fields;
  std::chrono::nanoseconds duration;
  TraceContext context;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level) const = 0;
  virtual void on_event(const Event& event) = 0;
  virtual void on_span_closed(const SpanRecord& span) = 0;
};

// Installs the process-wide sink (null removes it). Thread-safe.
void set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current_sink();
bool enabled(Level level);

class Span;

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {},
           const Span* span = nullptr);

// A span is created with the names of the fields it will carry and records
// their values later (phase timings are known only at the end of a call).
// Owned by one task at a time; record() is not synchronised.
class Span {
 public:
  // A root span starts a new trace; a child shares its parent's trace id.
  Span(std::string name, std::string target, Level level, std::initializer_list<std::string_view> field_names,
       const Span* parent = nullptr);
  ~Span();
  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept = default;

  // A span that records nothing and is never reported: what a hot path
  // builds when no sink wants its level, sparing the ids and field names.
  // Its context is not valid.
  static Span inert() { return Span(); }
  // False for an inert span: fields given to it are dropped unread.
  bool recording() const { return !record_.name.empty(); }

  void record(std::string_view field, std::string value);
  const std::string& name() const { return record_.name; }
  const TraceContext& context() const { return record_.context; }
  const std::vector<Field>& fields() const { return record_.fields; }

 private:
  Span() = default;

  SpanRecord record_;
  std::chrono::steady_clock::time_point start_;
  bool live_ = true;
};

// Keeps everything it is sent, for tests.
class CapturingSink : public Sink {
 public:
  explicit CapturingSink(Level min = Level::trace) : min_(min) {}
  bool enabled(Level level) const override { return level >= min_; }
  void on_event(const Event& event) override;
  void on_span_closed(const SpanRecord& span) override;

  std::vector<Event> events() const;
  std::vector<SpanRecord> spans() const;
  // Events whose field `name` has `value` (e.g. event = "rpc_client_session_reconnect").
  std::vector<Event> events_with(std::string_view name, std::string_view value) const;

 private:
  Level min_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<SpanRecord> spans_;
};

// Installs a sink for the lifetime of the guard and restores the previous
// one after.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<Sink> sink) : previous_(current_sink()) { set_sink(std::move(sink)); }
  ~ScopedSink() { set_sink(previous_); }

 private:
  std::shared_ptr<Sink> previous_;
};

}  // namespace ze::tracing
