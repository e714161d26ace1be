// The readers of texts that come from outside, from arbitrary input: the
// first byte picks URLs, UTF-8, UUIDs or the traceparent header, the rest is
// the text. Each reader is held to a property: what it accepts it writes in
// a form that reads back the same, and UTF-8 checks agree with a plain
// sequence-by-sequence reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/url.h"
#include "support/utf8.h"
#include "support/uuid.h"
#include "tracing/tracing.h"

namespace {

using namespace ze;

void check(bool ok) {
  if (!ok) std::abort();
}

// ---- URLs -------------------------------------------------------------------

// Serialising a parsed URL and parsing that again changes nothing.
void check_settled(const url::Url& url) {
  auto again = url::parse(url.href());
  check(again && *again == url);
  check(url.href().starts_with(std::string(url.scheme()) + ":"));
}

void urls(std::string_view text) {
  if (auto parsed = url::parse(text)) {
    check_settled(*parsed);
    // Resolving against itself, as a base URL joins its reference.
    if (auto joined = parsed->join(text)) check_settled(*joined);
  } else {
    check(url::to_string(parsed.error())[0] != '\0');
  }
  static const url::Url base = *url::parse("https://api.ze.example/v1/");
  if (auto joined = base.join(text)) check_settled(*joined);
}

// ---- UTF-8 ------------------------------------------------------------------

// The well-formed sequences one byte at a time: the first byte gives the
// length and the range of the second (no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::optional<Utf8Error> plain_utf8_check(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t b = s[i];
    std::size_t more = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b == 0xE0) {
      more = 2, lo = 0xA0;
    } else if (b == 0xED) {
      more = 2, hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      more = 2;
    } else if (b == 0xF0) {
      more = 3, lo = 0x90;
    } else if (b == 0xF4) {
      more = 3, hi = 0x8F;
    } else if (b >= 0xF1 && b <= 0xF3) {
      more = 3;
    } else {
      return Utf8Error{i, 1};
    }
    for (std::size_t k = 1; k <= more; ++k) {
      if (i + k >= text.size()) return Utf8Error{i, std::nullopt};
      const std::uint8_t c = s[i + k];
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return Utf8Error{i, static_cast<std::uint8_t>(k)};
    }
    i += more + 1;
  }
  return std::nullopt;
}

void utf8(std::string_view text) {
  const auto fast = validate_utf8(text);
  const auto plain = plain_utf8_check(text);
  check(fast.has_value() == plain.has_value());
  if (fast) check(fast->valid_up_to == plain->valid_up_to && fast->error_len == plain->error_len);

  // Lossy text: each bad run becomes one U+FFFD, valid runs stay.
  std::string expected;
  std::string_view rest = text;
  while (auto bad = plain_utf8_check(rest)) {
    expected += rest.substr(0, bad->valid_up_to);
    expected += "\xEF\xBF\xBD";
    if (!bad->error_len) {
      rest = {};
      break;
    }
    rest.remove_prefix(bad->valid_up_to + *bad->error_len);
  }
  expected += rest;
  check(lossy_utf8(text) == expected);
}

// ---- UUIDs --------------------------------------------------------------------

void uuids(std::string_view text) {
  const auto strict = uuid::Uuid::parse(text);
  const auto any = uuid::Uuid::parse_any(text);
  if (strict) check(any == strict);
  if (!any) return;
  check(uuid::Uuid::parse(any->hyphenated()) == any && uuid::Uuid::parse_any(any->simple()) == any);
  check(any->hyphenated().size() == 36 && any->simple().size() == 32);
}

// ---- traceparent ----------------------------------------------------------------

void traceparent(std::string_view text) {
  const auto context = tracing::TraceContext::parse_traceparent(text);
  if (!context) return;
  check(context->valid());
  const std::string written = context->traceparent();
  // Only the flags other than "sampled" are not written back.
  check(written.size() == text.size() && written.substr(0, 53) == text.substr(0, 53));
  const auto again = tracing::TraceContext::parse_traceparent(written);
  check(again && again->trace_id == context->trace_id && again->span_id == context->span_id &&
        again->sampled == context->sampled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: urls(text); break;
    case 1: utf8(text); break;
    case 2: uuids(text); break;
    case 3: traceparent(text); break;
  }
  return 0;
}
