#include "codec/schema_json.h"

#include <cstdio>

namespace ze::codec {

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace detail {

void append_field_json(std::string& out, std::string_view name, std::uint32_t index, const std::string& type,
                       Presence presence, const std::string& default_json) {
  if (out.size() > 1) out += ", ";
  out += "{\"name\": " + json_quote(name) + ", \"index\": " + std::to_string(index) + ", \"type\": " + type +
         ", \"presence\": \"";
  out += presence == Presence::required ? "required" : presence == Presence::optional ? "optional" : "default";
  out += "\"";
  if (presence == Presence::defaulted) out += ", \"default\": " + default_json;
  out += "}";
}

void append_variant_json(std::string& out, std::string_view name, std::uint32_t index, const std::string& fields) {
  if (out.back() != '[') out += ", ";
  out += "{\"name\": " + json_quote(name) + ", \"index\": " + std::to_string(index) + ", \"fields\": " + fields + "}";
}

std::string struct_json(std::string_view name, StructShape shape, const std::string& fields) {
  return "{\"kind\": \"struct\", \"name\": " + json_quote(name) + ", \"shape\": \"" +
         (shape == StructShape::fields ? "fields" : shape == StructShape::unit ? "unit" : "empty") +
         "\", \"fields\": " + fields + "}";
}

std::string enum_json_start(std::string_view name, Openness openness) {
  return "{\"kind\": \"enum\", \"name\": " + json_quote(name) +
         ", \"open\": " + (openness == Openness::open ? "true" : "false") + ", \"variants\": [";
}

}  // namespace detail

bool SchemaRegistry::reserve(std::string_view full_name, std::type_index type) {
  if (auto it = types_.find(full_name); it != types_.end()) {
    if (it->second.type != type) throw std::logic_error("two types declare the full name " + std::string(full_name));
    return false;
  }
  types_.emplace(std::string(full_name), Entry{type, {}});
  return true;
}

void SchemaRegistry::set_json(std::string_view full_name, std::string json) {
  types_.find(full_name)->second.json = std::move(json);
}

std::string SchemaRegistry::types_json() const {
  std::string out = "{";
  for (const auto& [name, entry] : types_) {
    if (out.size() > 1) out += ",\n ";
    out += json_quote(name) + ": " + entry.json;
  }
  return out + "}";
}

}  // namespace ze::codec
