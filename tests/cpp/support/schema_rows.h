// Layout tables: the expected schema of each message type, written by hand as
// compact text rows, compared against what `codec::SchemaRegistry` describes
// at run time.
//
// One row per line, "<full name> | <row>", or "| <row>" to continue the type
// above; blank lines and lines starting with '#' are skipped. Rows of one type, in order:
//   struct <short name> fields|unit|empty
//   <field> <wire index> <type> required|optional|default=<value>
// or, for an enum:
//   enum <short name> strict|open
//   variant <name> <wire index>
//   <variant>.<field> <wire index> <type> required|optional|default=<value>
// Types: u32, string, uuid, bytes, region, ... as the schema dump names them;
// list<T>, map<K,V>, and a nested message by its full name. A default that
// is the type's zero value is written as that value: false, 0, "", [] or
// the name of an enum's wire-0 value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema_json.h"

namespace ze::test {

using LayoutRows = std::map<std::string, std::vector<std::string>, std::less<>>;

// The rows of every type the registry holds.
LayoutRows registry_rows(const codec::SchemaRegistry& registry);

// The rows of a hand-written table.
LayoutRows parse_layout_table(std::string_view table);

// One message per difference: a type of `expected` that the registry lacks
// or describes differently, and a type of the registry that has no rows in
// `expected` and is not named in `elsewhere` (types another table covers).
std::vector<std::string> layout_differences(const codec::SchemaRegistry& registry, const LayoutRows& expected,
                                            const std::vector<std::string_view>& elsewhere);

}  // namespace ze::test
