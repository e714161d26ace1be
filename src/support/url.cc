// The URL Standard's basic URL parser (without state override: we never
// run the setters) and its serialiser.
//
// The parser works on the UTF-8 bytes of the input rather than on code
// points. Every percent-encode set contains all non-ASCII code points, and
// encoding a code point means encoding each of its UTF-8 bytes, so walking
// bytes gives the same output; the only place code points matter is the
// host, where anything non-ASCII is handed to IDNA (see domain_to_ascii).
#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace ze::url {

// The sentence for error texts. The switch has no default, so a compiler can warn of an enumerator
// without a case; the last return serves values outside the enum.
const char* to_string(ParseError error) {
  switch (error) {
    case ParseError::empty_host: return "empty host";
    case ParseError::idna_error: return "invalid international domain name";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4_address: return "invalid IPv4 address";
    case ParseError::invalid_ipv6_address: return "invalid IPv6 address";
    case ParseError::invalid_domain_character: return "invalid domain character";
    case ParseError::relative_url_without_base: return "relative URL without a base";
    case ParseError::relative_url_with_cannot_be_a_base_base:
      return "relative URL with a cannot-be-a-base base";
    case ParseError::overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

const char* debug_name(ParseError error) {
  switch (error) {
    case ParseError::empty_host: return "EmptyHost";
    case ParseError::idna_error: return "IdnaError";
    case ParseError::invalid_port: return "InvalidPort";
    case ParseError::invalid_ipv4_address: return "InvalidIpv4Address";
    case ParseError::invalid_ipv6_address: return "InvalidIpv6Address";
    case ParseError::invalid_domain_character: return "InvalidDomainCharacter";
    case ParseError::relative_url_without_base: return "RelativeUrlWithoutBase";
    case ParseError::relative_url_with_cannot_be_a_base_base:
      return "RelativeUrlWithCannotBeABaseBase";
    case ParseError::overflow: return "Overflow";
  }
  return "Unknown";
}

namespace {

// What at() gives past the end of the input. Bytes are widened from unsigned char to 0..255, so no
// byte, not even NUL or 0xFF, can be taken for the end.
constexpr int kEof = -1;

// ---------------------------------------------------------------------------
// Character classes and percent-encode sets

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Expects a character that is_hex accepted. Setting bit 0x20 folds upper case to lower: 'F' (0x46)
// becomes 'f' (0x66), which gives 15.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// One bit per ASCII byte; bytes >= 0x80 are in every set.
struct EncodeSet {
  std::array<bool, 128> in{};
  // The test for 0x80 comes first and keeps the index inside the 128 entries.
  bool contains(unsigned char b) const { return b >= 0x80 || in[b]; }
};

// The sets grow from one another: the result is a copy of base with the extra characters added,
// built at compile time for the tables below.
constexpr EncodeSet make_set(const EncodeSet& base, std::string_view extra) {
  EncodeSet s = base;
  for (char c : extra) s.in[static_cast<unsigned char>(c)] = true;
  return s;
}

constexpr EncodeSet make_c0_set() {
  EncodeSet s;
  for (int i = 0; i < 0x20; ++i) s.in[i] = true;
  s.in[0x7F] = true;
  return s;
}

// None of these sets contains '%', so an escape already in the input passes through: "%20" stays
// "%20" and does not become "%2520".
constexpr EncodeSet kC0Control = make_c0_set();
constexpr EncodeSet kFragment = make_set(kC0Control, " \"<>`");
constexpr EncodeSet kQuery = make_set(kC0Control, " \"#<>");
constexpr EncodeSet kSpecialQuery = make_set(kQuery, "'");
constexpr EncodeSet kPath = make_set(kQuery, "?^`{}");
constexpr EncodeSet kUserinfo = make_set(kPath, "/:;=@[\\]|");

void append_encoded(std::string& out, unsigned char b, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set.contains(b)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

void append_encoded(std::string& out, std::string_view s, const EncodeSet& set) {
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
}

// An escape needs two hex digits after the '%'; without them the '%' is copied as it is, so "%4"
// and "%zz" come out unchanged. The result may hold any byte, NUL and '/' included, and parse_host
// checks it afterwards.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// '%' is not in this list, which lets an opaque host keep its escapes; is_forbidden_domain adds
// it, as a domain has already been decoded by then.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------
// Schemes

struct SchemeInfo {
  std::string_view name;
  int default_port;  // -1: none
};
constexpr SchemeInfo kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Compares exactly, so the scheme must be in lower case, as the parser stores it. The pointer is
// into the static table; null means that the scheme is not special.
const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Hosts

// Decodes one punycode label (without its "xn--" prefix) to code points.
bool punycode_decode(std::string_view in, std::vector<char32_t>& out) {
  // For "bcher-kva" the part before the last hyphen gives "bcher", and the digits k, v, a (10, 21,
  // 0) add up to i = 10 + 21 * 35 = 745. With six possible positions, 745 / 6 = 124 raises n from
  // 128 to 252 (U+00FC), and 745 % 6 = 1 is where it goes: "bücher".
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  std::uint32_t n = 128, i = 0, bias = 72;
  std::size_t b = in.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) out.push_back(static_cast<unsigned char>(in[j]));
  std::size_t pos = b > 0 ? b + 1 : 0;
  while (pos < in.size()) {
    // oldi is 0 on the first pass alone, since each insertion leaves i at 1 or more; that is how
    // the bias step below knows when to divide by damp.
    std::uint32_t oldi = i, w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (pos >= in.size()) return false;
      char c = lower(in[pos++]);
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = c - 'a';
      else if (c >= '0' && c <= '9') digit = c - '0' + 26;
      else return false;
      // Checked before the sum, since i and w are 32-bit and would wrap without any sign of it.
      if (digit > (0xFFFFFFFFu - i) / w) return false;
      i += digit * w;
      // The threshold grows with k and is held between tmin and tmax; a digit below it ends the
      // number.
      std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFFu / (base - t)) return false;
      w *= base - t;
    }
    // Bias adaptation of the punycode algorithm.
    std::uint32_t delta = oldi == 0 ? (i - oldi) / damp : (i - oldi) / 2;
    std::uint32_t len = static_cast<std::uint32_t>(out.size()) + 1;
    delta += delta / len;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    bias = k + (base - tmin + 1) * delta / (delta + skew);
    // n is at most 0x10FFFF here, so the subtraction cannot wrap; the test refuses a code point
    // past the Unicode range before it is added.
    if (i / len > 0x10FFFF - n) return false;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// Domain to ASCII for a host that is already ASCII. Non-ASCII domains need
// the full IDNA mapping tables, which this client does not carry: a server
// URL is written by a person or a config file and is ASCII in practice, so
// refusing the rest with idna_error is the honest answer. ASCII labels in
// punycode form ("xn--") are checked for a decodable, non-ASCII payload;
// the finer IDNA validity rules on the decoded label (code point status,
// normalisation, bidi) need the same tables and are not applied.
Result<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(ParseError::idna_error);
    out.push_back(lower(c));
  }
  std::size_t start = 0;
  // The test is <= so that an empty label after a final dot is visited too; the last round sets
  // start past the size and ends the loop.
  while (start <= out.size()) {
    std::size_t end = out.find('.', start);
    if (end == std::string::npos) end = out.size();
    std::string_view label(out.data() + start, end - start);
    if (label.starts_with("xn--")) {
      std::vector<char32_t> decoded;
      // "xn--" alone decodes to nothing and "xn--abc-" to plain "abc"; both are refused.
      if (!punycode_decode(label.substr(4), decoded) || decoded.empty() ||
          std::all_of(decoded.begin(), decoded.end(), [](char32_t c) { return c < 0x80; }))
        return fail(ParseError::idna_error);
    }
    start = end + 1;
  }
  if (out.empty()) return fail(ParseError::idna_error);
  return out;
}

// Parses one IPv4 part in decimal, octal ("0" prefix) or hex ("0x").
// Values are clamped just above 2^32: anything that large is refused by the
// caller either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone counts as zero, while a single "0" stays decimal. In "09" the prefix selects octal,
  // so the 9 makes it no number at all.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // The clamp keeps value * radix far from 64-bit overflow however long the part is, and a
    // clamped value stays clamped.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 33);
  }
  return value;
}

// Always returns at least one part: "" gives one empty part and "a." gives "a" and an empty one,
// so callers may use back() at once.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find('.', start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string, ParseError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is allowed, so "1.2.3.4." reads as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(ParseError::invalid_ipv4_address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(ParseError::invalid_ipv4_address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(ParseError::invalid_ipv4_address);
  // The last number fills all the bytes the earlier ones leave: with three parts its limit is
  // 2^16, and "192.168.257" becomes 192.168.1.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return fail(ParseError::invalid_ipv4_address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

Result<std::string, ParseError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  // piece is the next slot to fill. A "::" takes one slot, left at zero, and compress then holds
  // the slot after it; -1 means that no "::" has been seen, and a second one is refused.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  const auto bad = fail(ParseError::invalid_ipv6_address);
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    // Up to four hex digits are read; a fifth is neither '.', ':' nor the end and is refused
    // below.
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return bad;
      // The digits just read as hex belong to the first decimal number, so they are read again
      // from its start.
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return bad;
        }
        if (!is_digit(at(p))) return bad;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return bad;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        // Two decimal numbers share one slot: 1.2 gives 1 * 0x100 + 2 = 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. For "1::" the next character is the
      // second colon, which the top of the loop takes.
      if (at(p) == kEof) return bad;
    } else if (at(p) != kEof) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves what followed the "::" to the end of the address. "1::2" fills slots 0 and 2 with
    // compress = 2 and piece = 3, so one swap puts the 2 into slot 7 and a zero into slot 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }

  // Serialise, compressing the first longest run of two or more zeros.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best_len starts at 1 and only a longer run replaces it, so a lone zero stays written out and
    // the earlier of two equal runs wins: 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written one colon, so a second is enough; a run at
      // the very start needs both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The host parser; returns the serialised host.
Result<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(ParseError::invalid_ipv6_address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c)))
        return fail(ParseError::invalid_domain_character);
    std::string out;
    append_encoded(out, input, kC0Control);
    return out;
  }
  // Decoding comes before the checks, so "ex%61mple" is "example" and an escaped "%2F" is refused
  // as the '/' it stands for. The IPv4 test comes last and sees the decoded, lower-case text.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return fail(ParseError::invalid_domain_character);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// The URL record while parsing

struct Record {
  // The parts are kept already encoded and without their delimiters. For host, query and fragment,
  // nullopt is absent and "" is present but empty, and the two serialise differently: an empty
  // query still writes its "?".
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; "" is the empty host
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;               // the path when opaque_path
  std::vector<std::string> path;    // the segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return special_scheme(scheme) != nullptr; }

  void shorten_path() {
    // A file path that is just a drive, such as "C:", keeps it, so ".." cannot climb above the
    // drive.
    if (scheme == "file" && path.size() == 1 && path[0].size() == 2 && is_alpha(path[0][0]) &&
        path[0][1] == ':')
      return;
    if (!path.empty()) path.pop_back();
  }
};

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// "C|" and "C|/x" qualify; "C|x" does not, as the pair must be a whole segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

bool is_double_dot(std::string_view s) {
  // The longest spelling, "%2e%2e", has six characters, so a longer segment is turned down before
  // it is copied.
  if (s.size() > 6) return false;
  std::string t(s);
  for (char& c : t) c = lower(c);
  return t == ".." || t == ".%2e" || t == "%2e." || t == "%2e%2e";
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// The accessors below read the offsets that parse() records while it
// serialises; see the member comments in the header.

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string Url::protocol() const { return std::string(scheme()) + ":"; }

std::string_view Url::username() const {
  if (!has_authority_) return {};
  std::uint32_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  // Equal offsets mean no credentials; with a name alone the character at username_end_ is '@' and
  // not ':'.
  if (!has_authority_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  // Credentials end with '@' right before the host.
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::host() const {
  // The text up to path_start_ includes a port. Without an authority that stretch may hold the
  // "/." that parse() puts before the path, hence the early return.
  if (!has_authority_) return {};
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  const SchemeInfo* info = special_scheme(scheme());
  if (info && info->default_port >= 0) return static_cast<std::uint16_t>(info->default_port);
  return std::nullopt;
}

std::string_view Url::pathname() const {
  // The path ends where the first part after it begins: the query, else the fragment, else the end
  // of the text.
  std::uint32_t end = query_start_ != npos      ? query_start_
                      : fragment_start_ != npos ? fragment_start_
                                                : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::string_view Url::search() const {
  if (query_start_ == npos) return {};
  std::uint32_t end = fragment_start_ != npos ? fragment_start_
                                              : static_cast<std::uint32_t>(href_.size());
  // A lone "?" reads as empty here, though href keeps it; has_query() still tells it from no
  // query.
  if (end - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, end - query_start_);
}

std::string_view Url::hash() const {
  if (fragment_start_ == npos || href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_).substr(fragment_start_);
}

bool Url::is_special() const { return special_scheme(scheme()) != nullptr; }

Result<Url, ParseError> Url::join(std::string_view reference) const {
  return parse(reference, this);
}

Result<Url, ParseError> parse(std::string_view raw, const Url* base_url) {
  // Offsets are 32-bit and npos marks an absent part, so no real position may reach it.
  if (raw.size() >= Url::npos) return fail(ParseError::overflow);

  // Leading and trailing C0 controls and spaces go, then every tab and
  // newline anywhere.
  std::size_t first = 0, last = raw.size();
  while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
  std::string in;
  in.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in.push_back(raw[i]);

  // Rebuilds the record of an already parsed URL, for use as a base.
  auto record_of = [](const Url& url) {
    Record r;
    r.scheme = std::string(url.scheme());
    if (url.has_authority_) {
      r.username = std::string(url.username());
      r.password = std::string(url.password());
      r.host = std::string(url.hostname());
      r.port = url.port_;
    }
    std::string_view pathname = url.pathname();
    r.opaque_path = url.opaque_path_;
    if (r.opaque_path) {
      r.opaque = std::string(pathname);
    } else if (!pathname.empty()) {
      // A list path always serialises with a leading '/'.
      std::size_t start = 1;
      // "/a/" gives "a" and an empty segment, so the final slash survives the round trip. The
      // segments are already encoded and are copied as they stand.
      while (true) {
        std::size_t end = pathname.find('/', start);
        if (end == std::string_view::npos) {
          r.path.emplace_back(pathname.substr(start));
          break;
        }
        r.path.emplace_back(pathname.substr(start, end - start));
        start = end + 1;
      }
    }
    // Presence is asked of has_query(), as search() is empty for a lone "?" too; the record then
    // holds "" and not nullopt.
    if (url.has_query()) r.query = std::string(url.search().empty() ? "" : url.search().substr(1));
    if (url.has_fragment()) r.fragment = std::string(url.hash().empty() ? "" : url.hash().substr(1));
    return r;
  };
  std::optional<Record> base_storage;
  if (base_url) base_storage = record_of(*base_url);
  // Points into base_storage, which outlives the loop; null means that there is no base.
  const Record* base = base_storage ? &*base_storage : nullptr;

  Record url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(in[i]) : kEof;
  };
  auto rest_from = [&](std::ptrdiff_t i) {
    return i < size ? std::string_view(in).substr(i) : std::string_view();
  };

  // One turn per character, with a last one for the end of the input. A state that leaves its
  // character to the next one steps p back by one to cancel the ++p; that also holds at the end,
  // where the next state must see kEof too. p is signed, since it may drop to -1.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            // The slash after the colon is skipped here, so "foo:/a" enters the next state past
            // it.
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // What looked like a scheme was not one, as in "a/b", so the text is read again from its
          // first character; ++p turns the -1 into 0.
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (!base) return fail(ParseError::relative_url_without_base);
        // An opaque base has no segments to resolve against; a reference that starts with '#' is
        // the one kind it accepts.
        if (base->opaque_path && c != '#')
          return fail(ParseError::relative_url_with_cannot_be_a_base_base);
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            // A new path drops the base's query and last segment. The empty reference takes no
            // branch here and keeps both; the fragment is not inherited in either case.
            url.query.reset();
            url.shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's credentials, host and port but none of its path or
          // query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials. For "a@b@h" the name is "a" at
          // the first '@' and becomes "a%40b" at the second.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon splits name from password; later ones are encoded as %3A.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(b), kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(ParseError::empty_host);
          // Steps back to one before the first character held in buffer; the ++p then lets the
          // host state read that text again from its start.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(ParseError::empty_host);
          auto host = parse_host(buffer, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return fail(ParseError::empty_host);
          auto host = parse_host(buffer, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              // Tested at every digit, so a long run of digits cannot overflow port; leading zeros
              // are accepted.
              if (port > 65535) return fail(ParseError::invalid_port);
            }
            const SchemeInfo* info = special_scheme(url.scheme);
            if (info && info->default_port == static_cast<int>(port)) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(ParseError::invalid_port);
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from(p))) url.shorten_path();
            else url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_windows_drive_letter(base->path[0]) && base->path[0][1] == ':')
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/": the drive letter stays in the buffer and becomes
            // the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // Dots that end the path leave an empty segment for the final slash: "/a/b/.." gives
            // "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), kPath);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost to the
          // trailing-space trim when the URL is reparsed.
          int next = at(p + 1);
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque, static_cast<unsigned char>(c), kC0Control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // Encoded in one go at the end, with a set that depends on the scheme. Each state that
          // leads here has set url.query, so the dereference holds.
          append_encoded(*url.query, buffer, url.special() ? kSpecialQuery : kQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), kFragment);
        break;
    }
    if (p >= size) break;
  }

  // Serialise, recording where each component lands.
  Url out;
  std::string& h = out.href_;
  h = url.scheme;
  out.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  if (url.host) {
    out.has_authority_ = true;
    h += "//";
    h += url.username;
    out.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!url.username.empty() || !url.password.empty()) {
      if (!url.password.empty()) {
        h.push_back(':');
        h += url.password;
      }
      h.push_back('@');
    }
    out.host_start_ = static_cast<std::uint32_t>(h.size());
    h += *url.host;
    out.host_end_ = static_cast<std::uint32_t>(h.size());
    if (url.port) {
      h.push_back(':');
      h += std::to_string(*url.port);
      out.port_ = url.port;
    }
  } else {
    // Equal offsets make hostname() empty when there is no authority.
    out.username_end_ = out.host_start_ = out.host_end_ = static_cast<std::uint32_t>(h.size());
    if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
      // Without "/." a path starting with "//" would read back as a host.
      h += "/.";
    }
  }
  // Set after any "/.", so pathname() leaves that prefix out.
  out.path_start_ = static_cast<std::uint32_t>(h.size());
  out.opaque_path_ = url.opaque_path;
  if (url.opaque_path) {
    h += url.opaque;
  } else {
    for (const auto& segment : url.path) {
      h.push_back('/');
      h += segment;
    }
  }
  if (url.query) {
    out.query_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h += *url.query;
  }
  if (url.fragment) {
    out.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h += *url.fragment;
  }
  // Encoding can triple the length, so the size is tested again; offsets cut to 32 bits on the way
  // are dropped together with out.
  if (h.size() >= Url::npos) return fail(ParseError::overflow);
  return out;
}

std::string redacted(const Url& url) {
  // Without an authority ("user:pw@host" reads as the scheme "user" and an
  // opaque path) credentials are not a component: go by the text.
  if (url.hostname().empty() && !url.is_special()) return redacted_text(url.href());
  const std::string_view password = url.password();
  if (password.empty()) return url.href();
  // password() is a view into href, so the distance between the two pointers is its offset.
  const auto start = static_cast<std::size_t>(password.data() - url.href().data());
  std::string out = url.href();
  out.replace(start, password.size(), "***");
  return out;
}

std::string redacted_text(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  // The credentials start after "scheme://" (any run of slashes), or at
  // the start of a text that names no scheme.
  std::size_t start = 0;
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos && scheme < at) {
    // Starts past the scheme's own colon, which would otherwise be found as the one before the
    // password.
    start = scheme + 1;
    while (start < at && (text[start] == '/' || text[start] == '\\')) ++start;
  }
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon >= at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += "***";
  out += text.substr(at);
  return out;
}

}  // namespace ze::url
