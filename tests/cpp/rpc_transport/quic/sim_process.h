// The platform simulator as a child process of a test binary: started once
// per binary, stopped when the binary ends (and by itself if the binary dies,
// since it exits when its stdin closes).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ze::test {

struct SimInfo {
  std::string host;
  std::uint16_t port = 0;
  std::string ca_file;
  std::uint16_t agent_port = 0;
  std::string agent_fingerprint;  // 64 lowercase hex digits
  std::string agent_ca_file;
  std::uint16_t control_port = 0;  // fault scripting and the request log (TCP)
};

class SimProcess {
 public:
  // Runs `python3 -m sim serve --ready-file ...` with the repository root on
  // PYTHONPATH and waits for its ready file. Aborts the test binary with a
  // message when the simulator cannot start.
  SimProcess();
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const SimInfo& info() const { return info_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string dir_;
  SimInfo info_;
};

// The simulator of this test binary, started on first use.
const SimInfo& sim();

}  // namespace ze::test
