// The server's diagnostic trace of a call, streamed on lane 255 of any RPC
// stream: one `TraceEvent` per frame. We only read these; the transport
// keeps the trace id of `Begin` and drops everything else after decoding.
//
// Plain values: decoded on whatever thread runs the decode, owned by the
// caller afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc_wire {

// Carried, never interpreted; only the wire indices 0 to 4 are fixed.
enum class TraceLevel : std::uint32_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };
constexpr auto schema_of(codec::Tag<TraceLevel>) {
  return codec::unit_enum<TraceLevel>("rpc_wire::TraceLevel", codec::kStrict,
                                      codec::unit<TraceLevel::trace>("Trace"),
                                      codec::unit<TraceLevel::debug>("Debug"),
                                      codec::unit<TraceLevel::info>("Info"), codec::unit<TraceLevel::warn>("Warn"),
                                      codec::unit<TraceLevel::error>("Error"));
}

// The static description of a span or event.
struct TraceMetadata {
  std::string name;
  std::string target;
  TraceLevel level = TraceLevel::trace;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  friend bool operator==(const TraceMetadata&, const TraceMetadata&) = default;
};
constexpr auto schema_of(codec::Tag<TraceMetadata>) {
  return codec::message<TraceMetadata>("rpc_wire::TraceMetadata",
                                       codec::field<0>("name", &TraceMetadata::name),
                                       codec::field<1>("target", &TraceMetadata::target),
                                       codec::field<2>("level", &TraceMetadata::level),
                                       codec::field<3>("file", &TraceMetadata::file),
                                       codec::field<4>("line", &TraceMetadata::line));
}

// One recorded field of a span or event, in the order the server sent it.
struct Field {
  std::string key;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};
constexpr auto schema_of(codec::Tag<Field>) {
  return codec::message<Field>("rpc_wire::Field", codec::field<0>("key", &Field::key),
                               codec::field<1>("value", &Field::value));
}

// The variants. `id` names a span of the server's trace; `parent_id`, when
// present, the enclosing span.
struct Begin {
  std::optional<std::string> trace_id;  // the server's trace id of the call
  friend bool operator==(const Begin&, const Begin&) = default;
};
struct NewSpan {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent_id;
  TraceMetadata metadata;
  std::vector<Field> fields;
  friend bool operator==(const NewSpan&, const NewSpan&) = default;
};
struct SpanRecord {
  std::uint64_t id = 0;
  std::vector<Field> fields;
  friend bool operator==(const SpanRecord&, const SpanRecord&) = default;
};
struct SpanEntered {
  std::uint64_t id = 0;
  friend bool operator==(const SpanEntered&, const SpanEntered&) = default;
};
struct SpanExited {
  std::uint64_t id = 0;
  friend bool operator==(const SpanExited&, const SpanExited&) = default;
};
struct SpanClosed {
  std::uint64_t id = 0;
  std::uint64_t duration_us = 0;  // µs
  friend bool operator==(const SpanClosed&, const SpanClosed&) = default;
};
struct Event {
  std::optional<std::uint64_t> parent_id;
  TraceMetadata metadata;
  std::vector<Field> fields;
  friend bool operator==(const Event&, const Event&) = default;
};

// Strict: a variant this client does not know fails that one frame's decode.
struct TraceEvent : std::variant<Begin, NewSpan, SpanRecord, SpanEntered, SpanExited, SpanClosed, Event> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<TraceEvent>) {
  return codec::enumeration<TraceEvent>(
      "rpc_wire::TraceEvent", codec::kStrict,
      codec::variant<0, Begin>("Begin", codec::field<0>("trace_id", &Begin::trace_id)),
      codec::variant<1, NewSpan>("NewSpan", codec::field<0>("id", &NewSpan::id),
                                 codec::field<1>("parent_id", &NewSpan::parent_id),
                                 codec::field<2>("metadata", &NewSpan::metadata),
                                 codec::field<3>("fields", &NewSpan::fields)),
      codec::variant<2, SpanRecord>("SpanRecord", codec::field<0>("id", &SpanRecord::id),
                                    codec::field<1>("fields", &SpanRecord::fields)),
      codec::variant<3, SpanEntered>("SpanEntered", codec::field<0>("id", &SpanEntered::id)),
      codec::variant<4, SpanExited>("SpanExited", codec::field<0>("id", &SpanExited::id)),
      codec::variant<5, SpanClosed>("SpanClosed", codec::field<0>("id", &SpanClosed::id),
                                    codec::field<1>("duration_us", &SpanClosed::duration_us)),
      codec::variant<6, Event>("Event", codec::field<0>("parent_id", &Event::parent_id),
                               codec::field<1>("metadata", &Event::metadata),
                               codec::field<2>("fields", &Event::fields)));
}

}  // namespace ze::rpc_wire
