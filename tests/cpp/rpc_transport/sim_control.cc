/*
 * Drives the simulator over a loopback TCP connection and reads its JSON answers. A command goes
 * out as one line, command() collects bytes until a newline, and Parser turns that line into a
 * Json tree that owns its strings. The fault, reset and log calls are thin wrappers that build a
 * command line. Failures surface as exceptions, while lookups in a parsed tree fall back to a
 * shared null value. Commands share one socket and one receive buffer without a lock, so they must
 * not overlap.
 */
#include "rpc_transport/sim_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rpc_transport/quic/sim_process.h"

namespace ze::test {
namespace {

// One static value, so that lookups can return a reference even on a miss and chains such as
// a["x"]["y"] stay valid.
const Json& null_json() {
  static const Json null;
  return null;
}

// Recursive descent over a view of the text, which must outlive the parser. pos_ is the next
// unread byte; parse() consumes one value and leaves pos_ just behind it, which is how nested
// values hand control back to their container.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json document() {
    Json value = parse();
    skip_space();
    // Space may follow the value but nothing else: "1 2" parses 1 and then fails here.
    if (pos_ != text_.size()) error("trailing bytes");
    return value;
  }

 private:
  [[noreturn]] void error(const std::string& why) const {
    throw std::runtime_error("bad JSON at " + std::to_string(pos_) + ": " + why);
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  char peek() {
    skip_space();
    if (pos_ >= text_.size()) error("unexpected end");
    return text_[pos_];
  }
  void expect(char c) {
    if (peek() != c) error(std::string("expected ") + c);
    ++pos_;
  }
  // Consumes the word only on a match, so alternatives can be tried in turn. It skips no space
  // itself and relies on an earlier peek().
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Json parse() {
    Json value;
    const char c = peek();
    if (c == '{') {
      value.kind = Json::Kind::object;
      ++pos_;
      // The empty object is handled first because the loop demands a member, which also makes a
      // comma before the closing brace an error.
      if (peek() == '}') {
        ++pos_;
        return value;
      }
      for (;;) {
        std::string key = string();
        expect(':');
        // Duplicate keys are all kept in order; a lookup by key then finds the first.
        value.object.push_back({std::move(key), parse()});
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.kind = Json::Kind::array;
      ++pos_;
      if (peek() == ']') {
        ++pos_;
        return value;
      }
      for (;;) {
        value.array.push_back(parse());
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.kind = Json::Kind::string;
      value.string = string();
      return value;
    }
    if (literal("true") || literal("false")) {
      value.kind = Json::Kind::boolean;
      // pos_ is already past the word, so four back is the 't' of "true" but the 'a' of "false".
      value.boolean = text_[pos_ - 4] == 't';
      return value;
    }
    if (literal("null")) return value;
    std::size_t used = 0;
    // std::stod needs a terminated string, which a view does not give; the copy is bounded so that
    // a number does not copy the whole remaining text.
    const std::string rest(text_.substr(pos_, 32));
    try {
      value.number = std::stod(rest, &used);
    } catch (const std::exception&) {
      error("not a value");
    }
    // Advances by what stod consumed: for "12,3" that is 2, leaving the comma for the enclosing
    // array.
    pos_ += used;
    value.kind = Json::Kind::number;
    return value;
  }

  std::string string() {
    expect('"');
    std::string out;
    // Reads bytes directly instead of through peek(), which would drop spaces that belong to the
    // string.
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) error("unfinished escape");
      c = text_[pos_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          const unsigned code = static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16));
          pos_ += 4;
          // The simulator writes ASCII only except inside texts we never
          // compare byte for byte; keep the BMP code point as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            // Two-byte UTF-8: for 0xE9 the high bits give 0xC0 | 3 = 0xC3, and the low six give
            // 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: out += c;  // \" \\ \/
      }
    }
    if (pos_ >= text_.size()) error("unfinished string");
    ++pos_;
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](std::string_view key) const {
  // For a value that is not an object the list is empty, so the lookup yields null instead of
  // failing.
  for (const auto& [k, v] : object) {
    if (k == key) return v;
  }
  return null_json();
}

const Json& Json::operator[](std::size_t index) const { return index < array.size() ? array[index] : null_json(); }

Json parse_json(std::string_view text) { return Parser(text).document(); }

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

SimControl::SimControl(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("control socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("control connect: " + std::string(std::strerror(errno)));
  }
}

SimControl::~SimControl() {
  if (fd_ >= 0) ::close(fd_);
}

Json SimControl::command(const std::string& line) {
  const std::string out = line + "\n";
  // send may take only part of the line, so the loop continues from the first unsent byte.
  // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE that would end the
  // test process.
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("control send failed");
    sent += static_cast<std::size_t>(n);
  }
  std::size_t end;
  // TCP keeps no message borders: an answer may come in pieces, or with bytes after its newline,
  // which stay in pending_ for the next call.
  while ((end = pending_.find('\n')) == std::string::npos) {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("control channel closed");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  // Parsed before the erase because the view points into pending_; the resulting tree holds
  // copies.
  Json answer = parse_json(std::string_view(pending_).substr(0, end));
  pending_.erase(0, end + 1);
  // A missing "ok" reads as null, whose boolean is false, so it counts as a refusal too.
  if (!answer["ok"].boolean) throw std::runtime_error("simulator refused " + line + ": " + answer["error"].string);
  return answer;
}

void SimControl::reset() { command(R"({"cmd": "reset"})"); }

void SimControl::fault(std::string_view op, const std::string& fault_json, std::optional<int> attempt) {
  // The op is quoted here, but fault_json goes in as it stands and must already be valid JSON on a
  // single line. The object stays open until the optional attempt has been added.
  std::string line = R"({"cmd": "fault", "op": )" + json_quote(op) + R"(, "fault": )" + fault_json;
  if (attempt) line += R"(, "attempt": )" + std::to_string(*attempt);
  command(line + "}");
}

std::vector<Json> SimControl::log() { return command(R"({"cmd": "log"})")["log"].array; }

SimControl& control() {
  // Connects on first use and is then shared by the whole process, so faults and log entries carry
  // over between tests until reset() is called.
  static SimControl channel(sim().control_port);
  return channel;
}

std::optional<std::string> logged_header(const Json& entry, std::string_view name) {
  // Headers are an array of [name, value] pairs. The name must match exactly, including case, and
  // the first match wins.
  for (const Json& pair : entry["headers"].array) {
    if (pair[0].string == name) return pair[1].string;
  }
  return std::nullopt;
}

}  // namespace ze::test
