// A `git` put first on PATH that notes each run and takes a second before
// it runs the real one, so a test can give a call up while one of its `git`
// runs is under way. PATH is restored and the stand-in removed when it goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ze::test {

class SlowGit {
 public:
  SlowGit() {
    char pattern[] = "/tmp/ze-slow-git-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "no directory for the slow git";
      return;
    }
    bin_ = pattern;
    const char* path = std::getenv("PATH");
    path_ = path ? path : "/usr/bin:/bin";
    std::ofstream(bin_ + "/git") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << runs_file() << "'\nsleep 1\nPATH='"
                                 << path_ << "' exec git \"$@\"\n";
    EXPECT_EQ(::chmod((bin_ + "/git").c_str(), 0755), 0);
    ::setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
  }
  ~SlowGit() {
    if (bin_.empty()) return;
    ::setenv("PATH", path_.c_str(), 1);
    std::filesystem::remove_all(bin_);
  }
  SlowGit(const SlowGit&) = delete;
  SlowGit& operator=(const SlowGit&) = delete;

  // Whether a run has begun.
  bool started() const { return !bin_.empty() && std::filesystem::exists(runs_file()); }

  // The arguments of each run so far, a line a run.
  std::string runs() const {
    std::stringstream ran;
    if (started()) ran << std::ifstream(runs_file()).rdbuf();
    return ran.str();
  }

 private:
  std::string runs_file() const { return bin_ + "/runs"; }

  std::string bin_;
  std::string path_;  // the PATH it found
};

}  // namespace ze::test
