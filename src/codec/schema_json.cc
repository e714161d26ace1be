/*
 * Quotes text as JSON strings and joins the descriptions the registry has already rendered into
 * one object keyed by full name.
 */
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
        // Compared as unsigned so that UTF-8 bytes from 0x80 up are copied unchanged; as a
        // negative signed char they would be escaped.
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

std::string SchemaRegistry::types_json() const {
  std::string out = "{";
  for (const auto& [name, entry] : types_) {
    if (out.size() > 1) out += ",\n ";
    out += json_quote(name) + ": " + entry.json;
  }
  return out + "}";
}

}  // namespace ze::codec
