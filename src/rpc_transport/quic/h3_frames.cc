/*
 * Turns HTTP/3 bytes into frames and settings, and settings back into bytes, with variable-length
 * integers throughout. feed() keeps its place in a header or payload between calls, so input may
 * be cut anywhere, and hands each part straight to the sink, whose first error ends the call.
 * parse_settings() instead needs the whole payload in one span, so pieces must be gathered before
 * it runs. Failures come back as values with the HTTP/3 code to report.
 */
#include "rpc_transport/quic/h3_frames.h"

#include <algorithm>
#include <cstdio>

#include "rpc_transport/quic/varint.h"

namespace ze::quic::h3 {

void append_frame_header(std::vector<std::uint8_t>& out, std::uint64_t type,
                         std::uint64_t length) {
  varint::append(out, type);
  varint::append(out, length);
}

Result<void, H3Error> FrameReader::feed(std::span<const std::uint8_t> data, Sink& sink) {
  while (!data.empty()) {
    if (!in_payload_) {
      // One byte at a time, because a call may end inside the type or the length.
      const bool complete = header_.push(data.front());
      data = data.subspan(1);
      if (!complete) continue;
      type_ = header_.type;
      remaining_ = header_.length;
      in_payload_ = true;
      if (auto r = sink.on_frame_header(type_, remaining_); !r) return r;
      // No payload byte will follow to end this frame, so its end is reported now.
      if (remaining_ == 0) {
        in_payload_ = false;
        if (auto r = sink.on_frame_payload(type_, {}, true); !r) return r;
      }
      continue;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size()));
    remaining_ -= take;
    const bool end = remaining_ == 0;
    // State moves on before the sink runs, so at_frame_boundary() is already right inside the
    // callback. A payload of 5 arriving as 3 and 2 bytes gives a piece of 3 with end false, then 2
    // with end true.
    in_payload_ = !end;
    if (auto r = sink.on_frame_payload(type_, data.first(take), end); !r) return r;
    data = data.subspan(take);
  }
  return {};
}

std::vector<Setting> client_settings(std::uint64_t grease) {
  return {
      {kSettingQpackMaxTableCapacity, 0},
      {kSettingQpackBlockedStreams, 0},
      {kSettingH3Datagram, 1},
      {kSettingEnableWebTransport, 1},
      {kSettingWebTransportMaxSessions, 1},
      {kSettingWtMaxSessions, 1},
      {grease, 0},
  };
}

std::vector<std::uint8_t> encode_settings_frame(std::span<const Setting> settings) {
  std::vector<std::uint8_t> payload;
  for (const Setting& s : settings) {
    varint::append(payload, s.id);
    varint::append(payload, s.value);
  }
  // The header needs the payload's size in bytes, known only once encoded: the single setting 0x33
  // = 1 becomes 04 02 33 01.
  std::vector<std::uint8_t> out;
  append_frame_header(out, kFrameSettings, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {

H3Error settings_error(std::string message) { return H3Error{kSettingsError, std::move(message)}; }

Result<bool, H3Error> boolean_setting(std::uint64_t id, std::uint64_t value) {
  if (value > 1) {
    char text[64];
    std::snprintf(text, sizeof text, "setting 0x%llx must be 0 or 1",
                  static_cast<unsigned long long>(id));
    return fail(settings_error(text));
  }
  return value == 1;
}

}  // namespace

Result<PeerSettings, H3Error> parse_settings(std::span<const std::uint8_t> payload) {
  PeerSettings out;
  std::vector<std::uint64_t> seen;
  while (!payload.empty()) {
    const auto id = varint::read(payload);
    if (!id) return fail(H3Error{kFrameError, "truncated SETTINGS entry"});
    payload = payload.subspan(id->size);
    const auto value = varint::read(payload);
    if (!value) return fail(H3Error{kFrameError, "truncated SETTINGS entry"});
    payload = payload.subspan(value->size);
    // Unknown ids are recorded too, so repeating one of them also fails.
    seen.push_back(id->value);

    switch (id->value) {
      case 0x00:
      case 0x02:
      case 0x03:
      case 0x04:
      case 0x05:
        return fail(settings_error("HTTP/2 setting in SETTINGS"));
      case kSettingQpackMaxTableCapacity:
        out.qpack_max_table_capacity = value->value;
        break;
      case kSettingQpackBlockedStreams:
        out.qpack_blocked_streams = value->value;
        break;
      case kSettingEnableConnectProtocol: {
        auto b = boolean_setting(id->value, value->value);
        if (!b) return fail(std::move(b.error()));
        out.connect_protocol = *b;
        break;
      }
      case kSettingH3Datagram: {
        auto b = boolean_setting(id->value, value->value);
        if (!b) return fail(std::move(b.error()));
        out.h3_datagram = *b;
        break;
      }
      case kSettingEnableWebTransport: {
        auto b = boolean_setting(id->value, value->value);
        if (!b) return fail(std::move(b.error()));
        out.enable_webtransport = *b;
        break;
      }
      case kSettingWebTransportMaxSessions:
        out.webtransport_max_sessions = value->value;
        break;
      case kSettingWtMaxSessions:
        out.wt_max_sessions = value->value;
        break;
      case kSettingWtEnabled:
        out.wt_enabled = value->value == 1;
        break;
      default:
        break;  // unknown and GREASE settings carry nothing for us
    }
  }
  // Duplicates are looked for last, so a truncated entry or a bad value is reported first. Sorting
  // puts equal ids side by side: the payload 33 01 33 01 parses cleanly above, then fails here.
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    return fail(settings_error("duplicate setting in SETTINGS"));
  }
  return out;
}

}  // namespace ze::quic::h3
