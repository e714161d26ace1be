// The Python type the surface description gives each value kind.
#include "binding/surface.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/records/record_types.h"

namespace ze::binding {
namespace {

// A type in short: "str", "u16", "optional(list(record Region))";
// "?" for a type the C++ type does not say.
std::string shape(const TypeSurface& t) {
  // Built outside in: the kind, or sign and width for an int, then the name after a space, then
  // the arguments by recursion. A list of Region records gives "list(", then "record Region", then
  // ")".
  std::string out = t.kind;
  if (t.kind == "int") out = (t.is_signed ? "i" : "u") + std::to_string(t.bits);
  if (!t.name.empty()) out += " " + t.name;
  if (!t.args.empty()) {
    out += "(";
    for (std::size_t i = 0; i < t.args.size(); ++i) out += (i > 0 ? ", " : "") + shape(t.args[i]);
    out += ")";
  }
  return out;
}
// Only the outermost type can be missing, since nested arguments are plain TypeSurface values.
std::string shape(const std::optional<TypeSurface>& t) { return t ? shape(*t) : "?"; }

// Stands for a C++ type that has no surface description.
struct Unknown {};

TEST(SurfaceType, EveryValueKindAndGapsThatStayGaps) {
  // A gap inside a container makes the whole type a gap: an optional of Unknown is "?", not
  // "optional(?)". StrMap and StrPairs are different C++ types that must share one shape, because
  // Python sees a map in both cases.
  const std::pair<std::optional<TypeSurface>, const char*> cases[] = {
      {SurfaceType<std::string>::of(), "str"},
      {SurfaceType<std::int64_t>::of(), "i64"},
      {SurfaceType<std::uint16_t>::of(), "u16"},
      {SurfaceType<std::uint32_t>::of(), "u32"},
      {SurfaceType<std::uint64_t>::of(), "u64"},
      {SurfaceType<double>::of(), "float"},
      {SurfaceType<bool>::of(), "bool"},
      {SurfaceType<std::monostate>::of(), "none"},
      // Bytes are bytes, not a list of small integers.
      {SurfaceType<Bytes>::of(), "bytes"},
      {SurfaceType<std::vector<Bytes>>::of(), "list(bytes)"},
      {SurfaceType<StrMap>::of(), "map(str, str)"},
      {SurfaceType<StrPairs>::of(), "map(str, str)"},
      {SurfaceType<LogStream>::of(), "enum LogStream"},
      {SurfaceType<SnapshotWait>::of(), "enum SnapshotWait"},
      {SurfaceType<rpc::Region>::of(), "record Region"},
      {SurfaceType<std::optional<std::vector<rpc::Region>>>::of(), "optional(list(record Region))"},
      {SurfaceType<NewStream<std::string>>::of(), "stream(str)"},
      {SurfaceType<MachineHandle>::of(), "object Machine"},
      {SurfaceType<Unknown>::of(), "?"},
      {SurfaceType<std::optional<Unknown>>::of(), "?"},
      {SurfaceType<std::vector<Unknown>>::of(), "?"},
      {SurfaceType<NewStream<Unknown>>::of(), "?"},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(shape(type), expected);
}

}  // namespace
}  // namespace ze::binding
