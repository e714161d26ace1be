// The GnuTLS side of a QUIC connection: one client session per connection
// over shared credentials, with the verify callback that checks either the
// certificate chain and host name or the leaf's pinned fingerprint.
//
// No GnuTLS or ngtcp2 types appear here; connection.cc, which owns the QUIC
// glue, reaches the native session through native_handle().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rpc_transport/quic/error.h"
#include "rpc_transport/quic/tls_config.h"
#include "support/result.h"

namespace ze::quic {

class TlsSession {
 public:
  // A TLS 1.3 client session offering only "h3". `server_name` is the host
  // of the URL (an IPv6 literal without brackets): it is sent as SNI unless
  // it is an IP literal, and checked against the certificate unless pinning.
  static Result<std::unique_ptr<TlsSession>, Error> create(const TlsConfig& config,
                                                           std::string_view server_name);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The gnutls_session_t.
  void* native_handle() const { return session_; }

  // The display text of a handshake failure that ended with TLS alert
  // `alert` (0 = none known).
  std::string handshake_failure_text(std::uint8_t alert) const;

 private:
  TlsSession() = default;
  static int verify(void* session);

  void* session_ = nullptr;
  std::shared_ptr<const detail::TlsCredentials> creds_;
  std::string server_name_;
  // Why the verify callback refused the server; empty when it did not.
  std::string verify_failure_;
};

}  // namespace ze::quic
