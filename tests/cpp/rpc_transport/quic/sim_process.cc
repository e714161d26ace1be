#include "sim_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ze::test {

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "simulator: %s\n", why.c_str());
  std::abort();
}

// The value of "key" in the one flat JSON object the simulator writes.
std::string json_field(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  std::size_t pos = json.find(needle);
  if (pos == std::string::npos) die("ready file lacks " + key + ": " + json);
  pos += needle.size();
  while (pos < json.size() && json[pos] == ' ') ++pos;
  if (json[pos] == '"') {
    const std::size_t end = json.find('"', pos + 1);
    return json.substr(pos + 1, end - pos - 1);
  }
  const std::size_t end = json.find_first_of(",}", pos);
  return json.substr(pos, end - pos);
}

}  // namespace

SimProcess::SimProcess() {
  char tmpl[] = "/tmp/ze-quic-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
  dir_ = tmpl;
  const std::string ready = dir_ + "/ready.json";

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  std::vector<std::string> env_storage;
  std::string pythonpath = "PYTHONPATH=" ZE_SOURCE_DIR;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PYTHONPATH=", 11) == 0) {
      pythonpath += ":";
      pythonpath += *e + 11;
    } else if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
      env_storage.emplace_back(*e);
    }
  }
  env_storage.push_back(pythonpath);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string args[] = {"python3", "-m", "sim", "serve", "--ready-file", ready};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rv = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  stdin_fd_ = pipe_fds[1];
  if (rv != 0) die(std::string("cannot start python3: ") + std::strerror(rv));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      die("exited before it was ready");
    }
    if (std::chrono::steady_clock::now() > deadline) die("not ready after 30 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(ready);
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  info_.host = json_field(json, "host");
  info_.port = static_cast<std::uint16_t>(std::stoi(json_field(json, "port")));
  info_.ca_file = json_field(json, "ca_file");
  info_.agent_port = static_cast<std::uint16_t>(std::stoi(json_field(json, "agent_port")));
  info_.agent_fingerprint = json_field(json, "agent_fingerprint");
  info_.agent_ca_file = json_field(json, "agent_ca_file");
  info_.control_port = static_cast<std::uint16_t>(std::stoi(json_field(json, "control_port")));
}

SimProcess::~SimProcess() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const SimInfo& sim() {
  // Destroyed at exit, which stops the simulator after the last test.
  static SimProcess process;
  return process.info();
}

}  // namespace ze::test
