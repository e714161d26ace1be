#include "support/schema_rows.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace ze::test {
namespace {

// Just enough JSON for the registry's own output.
struct Json {
  struct Member;
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  std::string text;  // number, string, or "true"/"false"
  std::vector<Json> items;
  std::vector<Member> members;

  const Json& at(std::string_view key) const;
  const Json* find(std::string_view key) const;
};

struct Json::Member {
  std::string name;
  Json value;
};

const Json& Json::at(std::string_view key) const {
  if (const Json* value = find(key)) return *value;
  throw std::runtime_error("no member " + std::string(key));
}

const Json* Json::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json parse() {
    Json value = value_();
    skip();
    if (pos_ != text_.size()) throw std::runtime_error("trailing JSON");
    return value;
  }

 private:
  void skip() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  char peek() {
    skip();
    if (pos_ >= text_.size()) throw std::runtime_error("JSON ends early");
    return text_[pos_];
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("JSON: expected ") + c);
    ++pos_;
  }
  std::string string_() {
    expect('"');
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        const char e = text_.at(pos_++);
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'u': out += static_cast<char>(std::stoi(std::string(text_.substr(pos_, 4)), nullptr, 16)); pos_ += 4; break;
          default: out += e;
        }
      } else {
        out += c;
      }
    }
    expect('"');
    return out;
  }
  Json value_() {
    Json v;
    const char c = peek();
    if (c == '{') {
      ++pos_;
      v.kind = Json::Kind::object;
      if (peek() == '}') return ++pos_, v;
      for (;;) {
        std::string key = string_();
        expect(':');
        v.members.push_back({std::move(key), value_()});
        if (peek() == ',') { ++pos_; continue; }
        expect('}');
        return v;
      }
    }
    if (c == '[') {
      ++pos_;
      v.kind = Json::Kind::array;
      if (peek() == ']') return ++pos_, v;
      for (;;) {
        v.items.push_back(value_());
        if (peek() == ',') { ++pos_; continue; }
        expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::Kind::string;
      v.text = string_();
      return v;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view(",]} \n").find(text_[pos_]) == std::string_view::npos) ++pos_;
    v.text = std::string(text_.substr(start, pos_ - start));
    if (v.text == "null") {
      v.kind = Json::Kind::null;
    } else if (v.text == "true" || v.text == "false") {
      v.kind = Json::Kind::boolean;
    } else {
      v.kind = Json::Kind::number;
    }
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string type_text(const Json& type) {
  if (type.kind == Json::Kind::string) return type.text;
  if (const Json* list = type.find("list")) return "list<" + type_text(*list) + ">";
  if (const Json* map = type.find("map")) return "map<" + type_text(map->items.at(0)) + "," + type_text(map->items.at(1)) + ">";
  if (const Json* ref = type.find("ref")) return ref->text;
  throw std::runtime_error("unknown type reference");
}

// A default as the Part states it: the zero value spelled out, and an enum
// value by its name.
std::string default_text(const Json& types, const Json& type, const Json& value) {
  const Json* ref = type.kind == Json::Kind::object ? type.find("ref") : nullptr;
  if (ref) {
    const Json& target = types.at(ref->text);
    if (target.at("kind").text == "struct") return "{}";
    const std::string index = value.kind == Json::Kind::null ? "0" : value.text;
    for (const Json& variant : target.at("variants").items) {
      if (variant.at("index").text == index) return variant.at("name").text;
    }
    return "#" + index;
  }
  if (value.kind != Json::Kind::null) return value.text;
  if (type.kind == Json::Kind::object) return "[]";  // a list or a map
  if (type.text == "bool") return "false";
  if (type.text == "string" || type.text == "path") return "\"\"";
  if (type.text == "bytes") return "[]";
  return "0";
}

void field_rows(const Json& types, const Json& fields, const std::string& prefix, std::vector<std::string>& out) {
  for (const Json& f : fields.items) {
    std::string presence = f.at("presence").text;
    if (presence == "default") presence += "=" + default_text(types, f.at("type"), f.at("default"));
    out.push_back(prefix + f.at("name").text + " " + f.at("index").text + " " + type_text(f.at("type")) + " " +
                  presence);
  }
}

std::string trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string join(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += "\n    " + row;
  return out;
}

}  // namespace

LayoutRows registry_rows(const codec::SchemaRegistry& registry) {
  const Json types = Parser(registry.types_json()).parse();
  LayoutRows out;
  for (const auto& [name, type] : types.members) {
    std::vector<std::string>& rows = out[name];
    if (type.at("kind").text == "struct") {
      rows.push_back("struct " + type.at("name").text + " " + type.at("shape").text);
      field_rows(types, type.at("fields"), "", rows);
    } else {
      rows.push_back("enum " + type.at("name").text + " " + (type.at("open").text == "true" ? "open" : "strict"));
      for (const Json& variant : type.at("variants").items) {
        rows.push_back("variant " + variant.at("name").text + " " + variant.at("index").text);
        field_rows(types, variant.at("fields"), variant.at("name").text + ".", rows);
      }
    }
  }
  return out;
}

LayoutRows parse_layout_table(std::string_view table) {
  LayoutRows out;
  std::string current;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    const std::string line = trim(table.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) throw std::runtime_error("layout row without '|': " + line);
    // A row that starts with the bar continues the type above it.
    if (bar > 0) current = trim(std::string_view(line).substr(0, bar));
    if (current.empty()) throw std::runtime_error("layout row without a type: " + line);
    out[current].push_back(trim(std::string_view(line).substr(bar + 1)));
  }
  return out;
}

std::vector<std::string> layout_differences(const codec::SchemaRegistry& registry, const LayoutRows& expected,
                                            const std::vector<std::string_view>& elsewhere) {
  const LayoutRows actual = registry_rows(registry);
  std::vector<std::string> out;
  for (const auto& [name, rows] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      out.push_back(name + ": not declared (or not reachable from the registered roots)");
    } else if (it->second != rows) {
      out.push_back(name + ":\n  expected" + join(rows) + "\n  declared" + join(it->second));
    }
  }
  for (const auto& [name, rows] : actual) {
    if (expected.count(name)) continue;
    bool covered = false;
    for (std::string_view other : elsewhere) covered = covered || other == name;
    if (!covered) out.push_back(name + ": declared without layout rows");
  }
  return out;
}

}  // namespace ze::test
