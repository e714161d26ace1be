// How a WebTransport client checks the server: the trust roots or the
// certificate pins of its TLS 1.3 handshakes (ALPN "h3", no client
// certificate).
//
// A TlsConfig is built once per endpoint and shared by every connection
// made with it; it is immutable and safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "support/result.h"

namespace ze::quic {

namespace detail {
struct TlsCredentials;
}

using Sha256 = std::array<std::uint8_t, 32>;

// The text of a failed pin check, part of the connect error's message.
inline constexpr std::string_view kFingerprintMismatch =
    "server cert fingerprint did not match the value published by ze-server";

// Where the native trust roots come from. When either variable is set, its
// file or directories replace the system store, as on other TLS clients of
// the platform; otherwise the system store is used.
struct NativeRootSources {
  std::string cert_file;  // value of SSL_CERT_FILE: a PEM bundle (empty = unset)
  std::string cert_dir;   // value of SSL_CERT_DIR: directories joined by ':' (empty = unset)

  // Reads both variables. Call it on the caller's thread, where environment
  // reads belong, never on a runtime thread.
  static NativeRootSources from_environment();
};

struct TlsConfigError {
  enum class Kind : std::uint8_t {
    read_ca_file,      // the CA file could not be opened
    parse_ca_file,     // a PEM section of the CA file is malformed, or a read failed
    empty_ca_file,     // the CA file holds no CERTIFICATE section
    rejected_ca_file,  // some certificates of the CA file are not X.509
    library,           // the TLS library refused to set up the credentials
  };
  Kind kind = Kind::library;
  std::string path;            // the CA file, for the *_ca_file kinds
  std::string message;         // the underlying error's text
  std::error_code io_error;    // for read_ca_file: the operating system's error
  std::uint64_t rejected = 0;  // for rejected_ca_file: how many certificates
};

class TlsConfig {
 public:
  // Chain and host-name verification against the native roots. Native
  // certificates that fail to load are skipped without a diagnostic.
  static Result<TlsConfig, TlsConfigError> native_roots(const NativeRootSources& sources);

  // The native roots plus every certificate of the PEM file at `path`.
  static Result<TlsConfig, TlsConfigError> native_roots_and_ca_file(
      const NativeRootSources& sources, const std::string& path);

  // native_roots_and_ca_file in two steps, for a caller that reads the file
  // where a read that never ends (a pipe, a stalled mount) holds no thread
  // it needs: the file's bytes, or the error the one-step form gives for a
  // file that cannot be opened or read; then the configuration from them.
  static Result<std::string, TlsConfigError> read_ca_file(const std::string& path);
  static Result<TlsConfig, TlsConfigError> native_roots_and_ca_text(
      const NativeRootSources& sources, const std::string& path, std::string_view text);

  // Accepts a server exactly when the SHA-256 of its leaf certificate (DER)
  // is one of `fingerprints`: no chain, name, validity or revocation check.
  // The handshake signature is still checked against that certificate's key.
  static Result<TlsConfig, TlsConfigError> pinned(std::span<const Sha256> fingerprints);

  // For the connection code: the credentials behind this configuration.
  const std::shared_ptr<const detail::TlsCredentials>& credentials() const { return creds_; }

 private:
  explicit TlsConfig(std::shared_ptr<const detail::TlsCredentials> creds)
      : creds_(std::move(creds)) {}
  std::shared_ptr<const detail::TlsCredentials> creds_;
};

}  // namespace ze::quic
