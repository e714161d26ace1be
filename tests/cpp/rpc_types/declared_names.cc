/*
 * Collects the full type names that source headers declare, by searching the header text with a
 * regular expression instead of compiling it. Each given path is resolved under src/ in
 * ZE_SOURCE_DIR and turned into a list of files, and the matches from those files go into one
 * sorted set. The second function supplies a fixed list of paths in the form the scan accepts.
 */
#include "rpc_types/declared_names.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ze::rpc::testing {

// A path that is neither a file nor a folder adds no names and raises no error, so a misspelt path
// only makes the set smaller. The pattern's raw string needs its own `re` delimiter, because the
// pattern contains `)"`, which would end a plain raw string.
NameSet declared_full_names(const std::vector<std::string>& paths) {
  // A full name as the first argument of a schema call, possibly on the
  // next line: `message<Vm>("ze_rpc::Vm", ...` or `vm_id_schema<Request>(\n "..."`.
  static const std::regex kDeclared(R"re(\(\s*"((?:ze_rpc|vmm_runtime_types|rpc_wire|rpc_transport)::[A-Za-z0-9_:]+)")re");
  NameSet names;
  for (const std::string& path : paths) {
    const std::filesystem::path root = std::filesystem::path(ZE_SOURCE_DIR) / "src" / path;
    std::vector<std::filesystem::path> headers;
    if (std::filesystem::is_regular_file(root)) {
      // A file named directly is read whatever its extension; the .h filter applies only to files
      // found by walking a folder.
      headers.push_back(root);
    } else if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".h") headers.push_back(entry.path());
      }
    }
    for (const auto& header : headers) {
      std::ifstream file(header);
      std::stringstream text;
      text << file.rdbuf();
      const std::string source = text.str();
      // Group 1 is the bare name without the parenthesis and quotes. A name that occurs in several
      // places is kept once by the set.
      for (std::sregex_iterator it(source.begin(), source.end(), kDeclared), end; it != end; ++it) {
        names.insert((*it)[1].str());
      }
    }
  }
  return names;
}

const std::vector<std::string>& request_side_headers() {
  static const std::vector<std::string> headers = {
      "rpc_types/error.h",          "rpc_types/machine.h",    "rpc_types/ops/vm.h",
      "rpc_types/ops/account.h",    "rpc_types/ops/create.h", "rpc_types/ops/observability.h",
      "rpc_types/ops/ingest.h",     "rpc_types/session/shell_control.h"};
  return headers;
}

}  // namespace ze::rpc::testing
