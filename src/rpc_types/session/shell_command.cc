#include "rpc_types/session/shell.h"

#include <array>
#include <string_view>

namespace ze::rpc {
namespace {

struct KnownShell {
  std::array<std::string_view, 2> names;  // an empty second name is unused
  std::array<std::string_view, 3> arguments;  // empty entries are unused
  std::string_view program;  // empty: keep the word the caller gave
};

// The two paths are files of the guest image, not of this host. Looked up in
// this order; the first row naming the word wins.
constexpr std::array<KnownShell, 4> kShells{{
    {{"bash", ""}, {"--rcfile", "/etc/ze/bashrc", "-i"}, ""},
    {{"zsh", ""}, {"-i", "", ""}, ""},
    {{"fish", ""}, {"-i", "", ""}, ""},
    {{"nu", "nushell"}, {"--config", "/etc/ze/nushell/config.nu", "-i"}, "nu"},
}};

}  // namespace

std::vector<std::string> resolve_shell_command(std::span<const std::string> argv) {
  if (argv.size() != 1) return {argv.begin(), argv.end()};
  const std::string& word = argv.front();
  const std::size_t slash = word.rfind('/');
  const std::string_view base = slash == std::string::npos ? std::string_view(word)
                                                           : std::string_view(word).substr(slash + 1);
  for (const KnownShell& shell : kShells) {
    const bool named = !base.empty() && (base == shell.names[0] || base == shell.names[1]);
    if (!named) continue;
    // A path names the binary to run, so it wins over the row's program.
    std::vector<std::string> out;
    out.emplace_back(slash != std::string::npos || shell.program.empty() ? std::string_view(word) : shell.program);
    for (std::string_view argument : shell.arguments) {
      if (!argument.empty()) out.emplace_back(argument);
    }
    return out;
  }
  return {argv.begin(), argv.end()};
}

std::vector<std::string> default_shell_command() {
  const std::string bash = "bash";
  return resolve_shell_command(std::span<const std::string>(&bash, 1));
}

}  // namespace ze::rpc
