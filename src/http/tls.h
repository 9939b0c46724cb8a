// TLS for the server: the context built from the certificate and key PEM files when listening starts
// (TLS 1.2 with forward-secret AEAD suites only, and TLS 1.3), and the transport that runs one
// connection's TLS session over its non-blocking socket.
// TlsContext is shared by every connection (read-only after load); a TlsTransport belongs to one
// connection and is used by one thread at a time.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "http/transport.h"

namespace http {

class TlsContext {
 public:
  // Reads the certificate chain and the private key (both PEM) and checks that they match.
  // Returns the context or an error text ("open cert.pem: no such file or directory",
  // "tls: failed to find any PEM data in certificate input", ...).
  static std::variant<std::shared_ptr<TlsContext>, std::string> load(const std::string& certFile,
                                                                      const std::string& keyFile);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* native() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

enum class HandshakeStep { done, wantRead, wantWrite, failed };

class TlsTransport final : public Transport {
 public:
  TlsTransport(int fd, const std::shared_ptr<TlsContext>& context);
  ~TlsTransport() override;

  // Advances the handshake as far as the socket allows; what it has to send goes out before it
  // returns, waiting for room until `deadline`. On failure `error` tells why ("EOF", "i/o timeout"
  // is the caller's, else the TLS library's reason).
  HandshakeStep handshake(const Deadline& deadline, std::string& error);

  IoResult readNow(char* buffer, size_t capacity) override;
  IoResult write(const iovec* parts, int count, const Deadline& deadline, bool more = false) override;
  IoResult sendFileNow(int file, int64_t offset, int64_t length) override;
  IoResult writeNow(const iovec* parts, int count) override;
  bool hasBufferedInput() const override;
  // ALPN chose HTTP/2 (known once the handshake is done).
  bool negotiatedH2() const;
  void shutdownSend() override;
  void sayGoodbye() override;

 private:
  friend struct TlsSocket;
  IoResult writeAll(const char* data, size_t size, const Deadline& deadline);
  // While writeAll or handshake runs, the records the library makes are gathered (in a buffer of the
  // thread) and sent together: one send for several records rather than one each.
  void startGathering(const Deadline& deadline);
  void stopGathering() { gatherDeadline_ = nullptr; }
  bool gatherRecords(const char* data, size_t size);
  IoResult sendGathered(const Deadline& deadline);
  // Seals `size` bytes into records gathered in the thread's buffer; false when the session failed.
  bool seal(const char* data, size_t size, std::string& error);
  std::string lastError(int sslError);

  std::shared_ptr<TlsContext> context_;  // keeps the SSL_CTX alive for this session
  SSL* ssl_;
  bool broken_ = false;  // after a fatal TLS error no close_notify may be sent
  const Deadline* gatherDeadline_ = nullptr;  // set while gathering
  IoResult gatherFailure_;
};

// True when the first bytes on a TLS port look like a plain HTTP request line.
bool looksLikePlainHttp(const char* first5);

}  // namespace http
