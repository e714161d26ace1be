// A small JSON reader for test vector files; no JSON library is available
// to the C++ tests. Strings come back as UTF-8; a lone UTF-16 surrogate
// escape becomes U+FFFD, as a JavaScript string turns into a scalar-value
// string when a URL API receives it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ze::test {

// One JSON value. Arrays and objects sit behind shared pointers, so a copy of a Json shares its
// elements with the original instead of duplicating them. Members keep the order of the document.
struct Json {
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;
  // Null is the first alternative, so a default-constructed Json is null. The pointers also let
  // the type contain itself while it is still incomplete.
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      value;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  bool is_string() const { return std::holds_alternative<std::string>(value); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(value); }
  bool is_array() const { return std::holds_alternative<std::shared_ptr<Array>>(value); }
  bool is_bool() const { return std::holds_alternative<bool>(value); }
  // This and the three accessors below throw std::bad_variant_access when the value is of another
  // kind, so test the kind first.
  const std::string& str() const { return std::get<std::string>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const Array& array() const { return *std::get<std::shared_ptr<Array>>(value); }
  const Object& object() const { return *std::get<std::shared_ptr<Object>>(value); }

  // The member named `key`, or nullptr.
  const Json* find(std::string_view key) const {
    // A value that is not an object answers like an object without the member, so lookups need no
    // kind check beforehand.
    if (!is_object()) return nullptr;
    // Repeated keys are all stored, and the first one wins here. The returned pointer refers into
    // the object and lasts as long as that storage does.
    for (const auto& [k, v] : object())
      if (k == key) return &v;
    return nullptr;
  }
};

// Recursive-descent reader with one cursor that its helpers move forward. After a failure the
// cursor stays where it stopped, so a reader serves for one read(). The text is only viewed and
// must outlive the reader; the Json it returns owns its strings.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // The document, or nullopt when it is not well-formed JSON.
  std::optional<Json> read() {
    Json v;
    if (!value(v)) return std::nullopt;
    ws();
    // Anything but whitespace after the value makes the document malformed: "1 2" gives nullopt.
    if (p_ != s_.size()) return std::nullopt;
    return v;
  }

  static std::optional<Json> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened and one that does not parse both come back as nullopt.
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    return JsonReader(text).read();
  }

 private:
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t'))
      ++p_;
  }
  // Moves the cursor only on a match. Near the end substr returns fewer characters, which then
  // differ from the word.
  bool lit(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(Json& out) {
    ws();
    if (p_ >= s_.size()) return false;
    char c = s_[p_];
    // The comma operator stores the value first and returns what lit() says; after a mismatch such
    // as "nul" the stored value is of no account, since the whole read fails.
    if (c == 'n') return out.value = nullptr, lit("null");
    if (c == 't') return out.value = true, lit("true");
    if (c == 'f') return out.value = false, lit("false");
    if (c == '"') {
      std::string text;
      if (!string(text)) return false;
      out.value = std::move(text);
      return true;
    }
    if (c == '[') {
      ++p_;
      auto arr = std::make_shared<Json::Array>();
      ws();
      // The empty array is handled ahead of the loop, which demands an item on each pass. That is
      // also why "[1,]" fails: after the comma, value() finds no item at the bracket.
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, out.value = arr, true;
      while (true) {
        Json item;
        if (!value(item)) return false;
        arr->push_back(std::move(item));
        ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') { ++p_; continue; }
        if (s_[p_] == ']') { ++p_; break; }
        return false;
      }
      out.value = arr;
      return true;
    }
    if (c == '{') {
      ++p_;
      auto obj = std::make_shared<Json::Object>();
      ws();
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, out.value = obj, true;
      while (true) {
        ws();
        std::string key;
        // string() skips one character without looking at it, so the quote has to be confirmed
        // here first. A comma before the closing brace fails at this test.
        if (p_ >= s_.size() || s_[p_] != '"' || !string(key)) return false;
        ws();
        if (p_ >= s_.size() || s_[p_] != ':') return false;
        ++p_;
        Json item;
        if (!value(item)) return false;
        obj->emplace_back(std::move(key), std::move(item));
        ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') { ++p_; continue; }
        if (s_[p_] == '}') { ++p_; break; }
        return false;
      }
      out.value = obj;
      return true;
    }
    std::size_t start = p_;
    while (p_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[p_]) != std::string_view::npos)
      ++p_;
    if (start == p_) return false;
    out.value = std::stod(std::string(s_.substr(start, p_ - start)));
    return true;
  }

  // Writes one code point in one to four bytes. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80
  // | 0x02 and 0x80 | 0x2C give E2 82 AC. string() replaces surrogates before calling, so none is
  // encoded.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits of either case, high digit first: "00e9" gives 0xE9. A failure
  // may leave the cursor among the digits, which is harmless because the read is then abandoned.
  bool hex4(std::uint32_t& out) {
    if (p_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it just past the closing one. Bytes outside
  // escapes are copied unchanged, so UTF-8 in the document passes straight through.
  bool string(std::string& out) {
    ++p_;  // opening quote
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // A high surrogate joins with a low one from the escape right after it: D83D and DE00
          // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
            std::size_t save = p_;
            p_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = save;  // the next escape stands on its own
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // The text ran out before the closing quote.
    return false;
  }

  std::string_view s_;
  // Index of the next unread character; it does not pass s_.size(), which keeps the substr calls
  // from throwing.
  std::size_t p_ = 0;
};

}  // namespace ze::test
