#include "rpc_transport/quic/tls_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ze::quic {
namespace {

using CaKind = TlsConfigError::Kind;

// The system bundle holds real certificates; ca-certificates is a
// dependency of the build.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

class CaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ze-ca-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::string first_certificate() {
    std::ifstream in(kSystemBundle);
    std::string line, pem;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line == "-----BEGIN CERTIFICATE-----") inside = true;
      if (inside) pem += line + "\n";
      if (line == "-----END CERTIFICATE-----") break;
    }
    return pem;
  }

  std::filesystem::path dir_;
};

TEST_F(CaFileTest, AcceptsPemCertificatesAmongOtherText) {
  const auto path = write("ok.pem", "a comment line\n" + first_certificate() +
                                        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" +
                                        first_certificate());
  EXPECT_TRUE(TlsConfig::native_roots_and_ca_file({}, path));
  EXPECT_TRUE(TlsConfig::native_roots_and_ca_file({}, kSystemBundle));
}

TEST_F(CaFileTest, ReportsEachKindOfBadFile) {
  struct Case {
    const char* what;
    std::string text;
    CaKind kind;
    std::uint64_t rejected = 0;
  };
  const Case cases[] = {
      {"no END line", "-----BEGIN CERTIFICATE-----\nMIIB\n", CaKind::parse_ca_file},
      {"bad base64", "-----BEGIN CERTIFICATE-----\nMI*B\n-----END CERTIFICATE-----\n",
       CaKind::parse_ca_file},
      {"no certificate section",
       "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", CaKind::empty_ca_file},
      {"empty file", "", CaKind::empty_ca_file},
      {"two sections that are not X.509",
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + first_certificate() +
           "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",
       CaKind::rejected_ca_file, 2},
  };
  for (const Case& c : cases) {
    const auto path = write("bad.pem", c.text);
    const auto r = TlsConfig::native_roots_and_ca_file({}, path);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().path, path) << c.what;
    EXPECT_EQ(r.error().rejected, c.rejected) << c.what;
  }
}

TEST_F(CaFileTest, ReportsAMissingFileWithItsOsError) {
  const auto path = (dir_ / "absent.pem").string();
  const auto r = TlsConfig::native_roots_and_ca_file({}, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CaKind::read_ca_file);
  EXPECT_EQ(r.error().io_error, std::errc::no_such_file_or_directory);
}

// A path that opens but cannot be read (a directory) fails the reading
// of its sections, with the read's own error.
TEST_F(CaFileTest, ReportsAnUnreadableFileAsUnparsed) {
  const auto r = TlsConfig::native_roots_and_ca_file({}, dir_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CaKind::parse_ca_file);
  EXPECT_EQ(r.error().io_error, std::errc::is_a_directory);
}

TEST(TlsConfig, PinningNeedsAFingerprint) {
  EXPECT_FALSE(TlsConfig::pinned({}));
  const Sha256 pin{};
  EXPECT_TRUE(TlsConfig::pinned(std::span(&pin, 1)));
}

}  // namespace
}  // namespace ze::quic
