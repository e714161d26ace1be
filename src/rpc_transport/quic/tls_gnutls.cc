/*
 * Builds the GnuTLS credentials that say which servers a client trusts, and runs the client
 * session that applies them. The TlsConfig factories fill one credentials object, either with root
 * certificates or with pinned fingerprints, and hand it out behind a shared pointer.
 * TlsSession::create attaches it to a new session and installs verify, which GnuTLS calls during
 * the handshake. The pin list decides which check verify makes. A refusal leaves its reason in
 * verify_failure_, which handshake_failure_text prefers to the alert number.
 */
#include "rpc_transport/quic/tls_gnutls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace ze::quic {

namespace detail {

// Sole owner of the GnuTLS handle. Copying is deleted because two owners would free the same
// handle twice; configs and sessions share one instance through shared_ptr instead.
struct TlsCredentials {
  gnutls_certificate_credentials_t cred = nullptr;
  std::vector<Sha256> pins;  // non-empty: pin the leaf instead of verifying the chain

  TlsCredentials() {
    if (gnutls_certificate_allocate_credentials(&cred) != GNUTLS_E_SUCCESS) {
      throw std::bad_alloc();
    }
  }
  ~TlsCredentials() { gnutls_certificate_free_credentials(cred); }
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;
};

}  // namespace detail

namespace {

// TLS 1.3 only, the AEADs QUIC defines; QUIC forbids the middlebox
// compatibility mode, which GnuTLS turns on unless told otherwise.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Explicit sources replace the system store: as soon as a file or a directory is named, the system
// trust is not loaded. With both named, their certificates add up in the same credentials.
void load_native_roots(gnutls_certificate_credentials_t cred, const NativeRootSources& sources) {
  // Failures are skipped on purpose: a broken native store shows up as
  // untrusted servers, which names the real problem better.
  if (sources.cert_file.empty() && sources.cert_dir.empty()) {
    gnutls_certificate_set_x509_system_trust(cred);
    return;
  }
  if (!sources.cert_file.empty()) {
    gnutls_certificate_set_x509_trust_file(cred, sources.cert_file.c_str(), GNUTLS_X509_FMT_PEM);
  }
  std::string_view dirs = sources.cert_dir;
  // Walks a colon-separated list and skips empty entries: "/a::/b" loads /a, then passes over the
  // empty middle, then loads /b. The last entry has no colon, so substr takes the whole rest and
  // the view becomes empty, which ends the loop.
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty()) {
      gnutls_certificate_set_x509_trust_dir(cred, dir.c_str(), GNUTLS_X509_FMT_PEM);
    }
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
}

// Standard base64 with padding; whitespace between characters is ignored,
// as PEM bodies are wrapped.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return false;
    if (padding > 0) return false;  // data after padding
    // Each character adds six bits, and a byte leaves as soon as eight are there. For "TW" the
    // values 19 and 22 give acc = 1238 with 12 bits; shifting right by the 4 left over yields 77,
    // the letter M. Older bits stay in acc, but the cast to one byte cuts them off.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // The leftover is 0, 2 or 4 bits after whole groups or a group of two or three characters. Six
  // bits left mean a lone character that cannot make a byte, as in "T" or "TWFuT", so the text is
  // refused.
  return padding <= 2 && bits < 6;
}

struct PemSections {
  std::vector<std::vector<std::uint8_t>> certificates;  // DER, in file order
};

// Reads every PEM section and keeps the CERTIFICATE ones; a section without
// its END line or with a bad body is an error, text outside sections is not.
Result<PemSections, std::string> parse_pem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  PemSections out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) return out;
    const std::size_t label_start = begin + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_start);
    const std::size_t line_end = text.find('\n', label_start);
    // The closing dashes must stand on the BEGIN line itself. Without a newline line_end is npos,
    // the largest value, so the comparison still holds for a text that is a single line.
    if (label_end == std::string_view::npos || label_end > line_end) {
      return fail(std::string("malformed PEM BEGIN line"));
    }
    const std::string_view label = text.substr(label_start, label_end - label_start);
    const std::string end_line = "-----END " + std::string(label) + "-----";
    const std::size_t body_start = label_end + kDashes.size();
    // The END line must carry the same label as its BEGIN line; one with another label is not
    // found here and the section counts as unterminated.
    const std::size_t end = text.find(end_line, body_start);
    if (end == std::string_view::npos) {
      return fail("PEM section " + std::string(label) + " has no END line");
    }
    std::vector<std::uint8_t> der;
    if (!base64_decode(text.substr(body_start, end - body_start), der)) {
      return fail("PEM section " + std::string(label) + " is not valid base64");
    }
    if (label == "CERTIFICATE") out.certificates.push_back(std::move(der));
    pos = end + end_line.size();
  }
}

// Why a file could not be read: its open failed, or a read after it.
struct FileReadError {
  bool opened;
  std::error_code code;
};

Result<std::string, FileReadError> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(FileReadError{false, std::error_code(errno, std::generic_category())});
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return fail(FileReadError{true, ec});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::string, TlsConfigError> read_ca_text(const std::string& path) {
  using Kind = TlsConfigError::Kind;
  auto text = read_file(path);
  if (!text) {
    // A file that opens but cannot be read stops the reading of its PEM
    // sections, as a malformed section does.
    const FileReadError e = text.error();
    return fail(TlsConfigError{e.opened ? Kind::parse_ca_file : Kind::read_ca_file, path, e.code.message(), e.code, 0});
  }
  return std::move(*text);
}

// All or nothing: the certificates reach cred only when every one of them parses. With one bad
// certificate among three, none is added and the error carries the count 1. `path` serves the
// error texts only; nothing is read from it here.
Result<void, TlsConfigError> add_ca_text(gnutls_certificate_credentials_t cred, const std::string& path,
                                         std::string_view text) {
  using Kind = TlsConfigError::Kind;
  auto sections = parse_pem(text);
  if (!sections) {
    return fail(TlsConfigError{Kind::parse_ca_file, path, std::move(sections.error()), {}, 0});
  }
  if (sections->certificates.empty()) {
    return fail(TlsConfigError{Kind::empty_ca_file, path, "no CERTIFICATE section", {}, 0});
  }
  std::vector<gnutls_x509_crt_t> crts;
  std::uint64_t rejected = 0;
  for (auto& der : sections->certificates) {
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) != GNUTLS_E_SUCCESS) throw std::bad_alloc();
    // The datum only points into der, so the sections must outlive the import.
    const gnutls_datum_t datum{der.data(), static_cast<unsigned>(der.size())};
    if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS) {
      crts.push_back(crt);
    } else {
      gnutls_x509_crt_deinit(crt);
      ++rejected;
    }
  }
  Result<void, TlsConfigError> result;
  if (rejected > 0) {
    result = fail(TlsConfigError{Kind::rejected_ca_file, path, "certificates rejected", {},
                                 rejected});
  } else if (const int rv =
                 gnutls_certificate_set_x509_trust(cred, crts.data(), static_cast<int>(crts.size()));
             rv < 0) {
    result = fail(TlsConfigError{Kind::library, path, gnutls_strerror(rv), {}, 0});
  }
  // The credentials keep copies, so ours go either way.
  for (auto crt : crts) gnutls_x509_crt_deinit(crt);
  return result;
}

// Expects an IPv6 address without brackets: "::1" is a literal, "[::1]" is not. The 16 bytes of
// buf hold the larger of the two address forms.
bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// An unset variable leaves its field empty, just as one set to nothing does; with both empty,
// load_native_roots turns to the system store.
NativeRootSources NativeRootSources::from_environment() {
  NativeRootSources out;
  if (const char* v = std::getenv("SSL_CERT_FILE")) out.cert_file = v;
  if (const char* v = std::getenv("SSL_CERT_DIR")) out.cert_dir = v;
  return out;
}

Result<TlsConfig, TlsConfigError> TlsConfig::native_roots(const NativeRootSources& sources) {
  auto creds = std::make_shared<detail::TlsCredentials>();
  load_native_roots(creds->cred, sources);
  return TlsConfig(std::move(creds));
}

Result<TlsConfig, TlsConfigError> TlsConfig::native_roots_and_ca_file(
    const NativeRootSources& sources, const std::string& path) {
  // Read before any credentials exist, so an unreadable file fails without loading the native
  // roots first.
  auto text = read_ca_text(path);
  if (!text) return fail(std::move(text.error()));
  return native_roots_and_ca_text(sources, path, *text);
}

Result<std::string, TlsConfigError> TlsConfig::read_ca_file(const std::string& path) { return read_ca_text(path); }

Result<TlsConfig, TlsConfigError> TlsConfig::native_roots_and_ca_text(const NativeRootSources& sources,
                                                                     const std::string& path,
                                                                     std::string_view text) {
  auto creds = std::make_shared<detail::TlsCredentials>();
  load_native_roots(creds->cred, sources);
  // On failure the half-filled credentials go with creds, and no config is ever built on them.
  if (auto r = add_ca_text(creds->cred, path, text); !r) return fail(std::move(r.error()));
  return TlsConfig(std::move(creds));
}

Result<TlsConfig, TlsConfigError> TlsConfig::pinned(std::span<const Sha256> fingerprints) {
  auto creds = std::make_shared<detail::TlsCredentials>();
  creds->pins.assign(fingerprints.begin(), fingerprints.end());
  // An empty list must not get through: verify takes empty pins as the order to check the chain,
  // and these credentials hold no roots to check it against.
  if (creds->pins.empty()) {
    return fail(TlsConfigError{TlsConfigError::Kind::library, "", "no fingerprint to pin", {}, 0});
  }
  return TlsConfig(std::move(creds));
}

Result<std::unique_ptr<TlsSession>, Error> TlsSession::create(const TlsConfig& config,
                                                              std::string_view server_name) {
  std::unique_ptr<TlsSession> self(new TlsSession());
  // GnuTLS keeps a pointer to the credentials, not a copy, so the session holds its own share of
  // them for as long as it lives.
  self->creds_ = config.credentials();
  self->server_name_ = std::string(server_name);
  const auto library_error = [](const char* what, int rv) {
    return make_error(ErrorCode::tls, std::string(what) + ": " + gnutls_strerror(rv));
  };

  gnutls_session_t session = nullptr;
  // QUIC does not use the TLS EndOfEarlyData message, so early data is enabled together with the
  // flag that leaves that message out.
  int rv = gnutls_init(&session,
                       GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != GNUTLS_E_SUCCESS) return fail(library_error("TLS session setup failed", rv));
  // Stored before the next step that can fail, so that each early return below frees the session
  // through the destructor.
  self->session_ = session;
  if ((rv = gnutls_priority_set_direct(session, kPriority, nullptr)) != GNUTLS_E_SUCCESS) {
    return fail(library_error("TLS priority setup failed", rv));
  }
  if ((rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, self->creds_->cred)) !=
      GNUTLS_E_SUCCESS) {
    return fail(library_error("TLS credentials setup failed", rv));
  }
  // The cast only satisfies the datum's non-const pointer. ALPN is mandatory here: a server that
  // does not agree on "h3" fails the handshake.
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("h3")), 2};
  if ((rv = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) !=
      GNUTLS_E_SUCCESS) {
    return fail(library_error("TLS ALPN setup failed", rv));
  }
  // Server names are for DNS names only; an IP literal goes without SNI.
  if (!is_ip_literal(self->server_name_)) {
    rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, self->server_name_.data(),
                                self->server_name_.size());
    if (rv != GNUTLS_E_SUCCESS) return fail(library_error("TLS server name setup failed", rv));
  }
  // The session pointer belongs to ngtcp2's crypto glue; the database
  // pointer is free on a client (it serves only server-side resumption
  // callbacks), so it carries us to the verify callback.
  gnutls_db_set_ptr(session, self.get());
  // The lambda adapts the GnuTLS handle to verify's void*, which keeps GnuTLS types out of the
  // header. The pointer set above stays valid when the unique_ptr moves, since the object itself
  // does not.
  gnutls_session_set_verify_function(
      session, [](gnutls_session_t s) { return TlsSession::verify(s); });
  return self;
}

TlsSession::~TlsSession() {
  // Runs before the members are destroyed, so the credentials are still there while the session
  // goes. The handle is null when gnutls_init failed.
  if (session_) gnutls_deinit(static_cast<gnutls_session_t>(session_));
}

// One callback does both jobs: a session verify function replaces GnuTLS's
// own chain check, so with no pins the chain and host name are checked here.
int TlsSession::verify(void* native) {
  auto session = static_cast<gnutls_session_t>(native);
  auto* self = static_cast<TlsSession*>(gnutls_db_get_ptr(session));
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) {
    self->verify_failure_ = "server presented no certificate";
    return -1;
  }
  // With pins, a match of the leaf alone decides: host name, expiry and issuer are not looked at.
  // The digest covers the whole DER certificate, so a renewed certificate needs a new pin even
  // when its key stays.
  if (!self->creds_->pins.empty()) {
    Sha256 digest;
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, certs[0].data, certs[0].size, digest.data()) != 0) {
      self->verify_failure_ = "could not hash the server certificate";
      return -1;
    }
    for (const Sha256& pin : self->creds_->pins) {
      if (gnutls_memcmp(pin.data(), digest.data(), digest.size()) == 0) return 0;
    }
    self->verify_failure_ = std::string(kFingerprintMismatch);
    return -1;
  }
  unsigned status = 0;
  // Two results to check: rv says whether the verification could run, status holds its verdict as
  // bits. A chain that fails verification can still come with rv at success.
  const int rv = gnutls_certificate_verify_peers3(session, self->server_name_.c_str(), &status);
  if (rv != GNUTLS_E_SUCCESS) {
    self->verify_failure_ = std::string("certificate verification failed: ") + gnutls_strerror(rv);
    return -1;
  }
  if (status != 0) {
    gnutls_datum_t text{};
    std::string why = "certificate verification failed";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) ==
        GNUTLS_E_SUCCESS) {
      why += ": ";
      why.append(reinterpret_cast<const char*>(text.data), text.size);
      // The library allocated the text, so it is freed here, after why has copied it.
      gnutls_free(text.data);
    }
    self->verify_failure_ = std::move(why);
    return -1;
  }
  return 0;
}

std::string TlsSession::handshake_failure_text(std::uint8_t alert) const {
  std::string text = "TLS handshake failed";
  if (!verify_failure_.empty()) return text + ": " + verify_failure_;
  if (alert != 0) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    text += ": alert ";
    // An alert GnuTLS has no name for appears as its decimal number.
    text += name ? name : std::to_string(alert);
  }
  return text;
}

}  // namespace ze::quic
