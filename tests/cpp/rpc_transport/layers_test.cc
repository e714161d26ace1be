// The transport's folders form a ladder: quic/ at the bottom, the files at
// the root above it, client/ and udp_forward/ above those, streaming/ on top.
// A file includes its own folder's files and those of lower rungs, never a
// higher rung or a sibling on its own rung.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace ze::rpc_transport {
namespace {

namespace fs = std::filesystem;

struct Rung {
  std::string folder;  // below rpc_transport/, "" for the root
  int level;
};
constexpr int kUnknown = -1;
const Rung kRungs[] = {{"quic", 0}, {"", 1}, {"client", 2}, {"udp_forward", 2}, {"streaming", 3}};

// The folder of a path relative to rpc_transport/ ("" at the root).
std::string folder_of(const fs::path& relative) {
  return relative.has_parent_path() ? relative.begin()->string() : std::string();
}

int level_of(const std::string& folder) {
  for (const Rung& rung : kRungs) {
    if (rung.folder == folder) return rung.level;
  }
  return kUnknown;
}

TEST(Layers, IncludesPointDownTheLadder) {
  const fs::path root = fs::path(ZE_SOURCE_DIR) / "src" / "rpc_transport";
  static const std::regex kInclude(R"re(#include "rpc_transport/([^"]+)")re");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".h" && path.extension() != ".cc") continue;
    ++files;
    const std::string from = folder_of(fs::relative(path, root));
    ASSERT_NE(level_of(from), kUnknown) << path << " sits in a folder the ladder does not name";
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), kInclude), end; it != end; ++it) {
      const std::string included = (*it)[1].str();
      const std::string to = folder_of(fs::path(included));
      if (to == from) continue;
      EXPECT_LT(level_of(to), level_of(from)) << fs::relative(path, root).string() << " includes " << included;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ze::rpc_transport
