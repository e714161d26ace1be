// A fresh directory per test, removed afterwards, with helpers to write the
// two configuration files where an Environment snapshot points.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/env.h"

namespace ze::config::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("ze-config-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& file, std::string_view text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A snapshot with nothing set whose user file is <dir>/xdg/ze/config.toml
  // and whose machine-wide file is <dir>/etc/config.toml (neither written).
  Environment environment() const {
    Environment env;
    env.xdg_config_home = (path_ / "xdg").string();
    env.machine_config_path = (path_ / "etc" / "config.toml").string();
    return env;
  }
  std::filesystem::path user_file() const { return path_ / "xdg" / "ze" / "config.toml"; }
  std::filesystem::path machine_file() const { return path_ / "etc" / "config.toml"; }

 private:
  std::filesystem::path path_;
};

}  // namespace ze::config::test
