#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/system_error.h"
#include "http/fd_wait.h"

namespace http {

namespace {

// The reason of the newest queued TLS library error, then the queue is cleared.
std::string takeSslErrorText() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "unknown TLS error";
  const char* reason = ERR_reason_error_string(last);
  return reason ? reason : "unknown TLS error";
}

std::variant<std::string, std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::variant<std::string, std::string>(std::in_place_index<1>, "open " + path + ": " + brevant::systemErrorReason(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return std::variant<std::string, std::string>(std::in_place_index<0>, text.str());
}

// TLS 1.2 suites: an ephemeral key exchange (forward secrecy) and an AEAD cipher only. Static RSA key
// exchange and CBC suites are refused.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool hasPemBlock(const std::string& text) { return text.find("-----BEGIN ") != std::string::npos; }

// ALPN: HTTP/2 when the client offers it, else HTTP/1.1; a client offering neither goes on without ALPN.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void*) {
  static const std::string_view kPreferred[] = {"h2", "http/1.1"};
  for (std::string_view protocol : kPreferred) {
    for (unsigned int i = 0; i < inLength;) {
      unsigned int len = in[i];
      if (i + 1 + len > inLength) break;
      if (len == protocol.size() && std::memcmp(in + i + 1, protocol.data(), len) == 0) {
        *out = in + i + 1;
        *outLength = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// The TLS session's socket: like OpenSSL's socket BIO (the same retry and end-of-stream signals), but
// bytes the connection received itself while it waited are read first.
struct TlsSocket {
  static int read(BIO* bio, char* out, size_t size, size_t* got) {
    auto* transport = static_cast<TlsTransport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    *got = transport->takeReceived(out, size);
    if (*got > 0) return 1;
    if (transport->skipDrainedRead()) {
      BIO_set_retry_read(bio);
      return 0;
    }
    while (true) {
      ssize_t n = ::read(transport->fd(), out, size);
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return 1;
      }
      if (n == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
      return 0;  // errno tells the rest
    }
  }

  static int write(BIO* bio, const char* data, size_t size, size_t* wrote) {
    auto* transport = static_cast<TlsTransport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (transport->gatherDeadline_ != nullptr) {
      if (!transport->gatherRecords(data, size)) return 0;
      *wrote = size;
      return 1;
    }
    while (true) {
      ssize_t n = ::send(transport->fd(), data, size, MSG_NOSIGNAL);
      if (n >= 0) {
        *wrote = static_cast<size_t>(n);
        return 1;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
      return 0;
    }
  }

  static long control(BIO* bio, int command, long, void*) {
    switch (command) {
      case BIO_CTRL_FLUSH:
      case BIO_CTRL_DUP:
        return 1;
      case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
      default:
        return 0;
    }
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static BIO* open(TlsTransport* transport) {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brevant socket");
      BIO_meth_set_read_ex(m, read);
      BIO_meth_set_write_ex(m, write);
      BIO_meth_set_ctrl(m, control);
      BIO_meth_set_create(m, create);
      return m;
    }();
    BIO* bio = BIO_new(method);
    if (bio) BIO_set_data(bio, transport);
    return bio;
  }
};

std::variant<std::shared_ptr<TlsContext>, std::string> TlsContext::load(const std::string& certFile,
                                                                        const std::string& keyFile) {
  using Result = std::variant<std::shared_ptr<TlsContext>, std::string>;
  auto certText = readWholeFile(certFile);
  if (certText.index() == 1) return Result(std::in_place_index<1>, std::get<1>(certText));
  auto keyText = readWholeFile(keyFile);
  if (keyText.index() == 1) return Result(std::in_place_index<1>, std::get<1>(keyText));
  const std::string& certPem = std::get<0>(certText);
  const std::string& keyPem = std::get<0>(keyText);
  if (!hasPemBlock(certPem)) return Result(std::in_place_index<1>, "tls: failed to find any PEM data in certificate input");
  if (!hasPemBlock(keyPem)) return Result(std::in_place_index<1>, "tls: failed to find any PEM data in key input");

  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return Result(std::in_place_index<1>, "tls: " + takeSslErrorText());
  std::shared_ptr<TlsContext> context(new TlsContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // TLS 1.3 keeps the library's suites, all of them forward secret and authenticated.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
    return Result(std::in_place_index<1>, "tls: " + takeSslErrorText());
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle sessions give their buffers back: thousands of parked TLS connections stay cheap.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A read takes whatever the socket holds, not a record's header and then its body: one system call
  // per request instead of two. What is read ahead counts as buffered input (SSL_has_pending).
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_alpn_select_cb(ctx, selectAlpn, nullptr);

  BIO* certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* leaf = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  if (!leaf) {
    BIO_free(certBio);
    ERR_clear_error();
    return Result(std::in_place_index<1>, "tls: failed to find \"CERTIFICATE\" PEM block in certificate input");
  }
  bool certOk = SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  while (certOk) {
    X509* extra = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    if (!extra) break;
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      certOk = false;
    }
  }
  BIO_free(certBio);
  ERR_clear_error();
  if (!certOk) return Result(std::in_place_index<1>, "tls: failed to parse certificate");

  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  if (!key) {
    ERR_clear_error();
    return Result(std::in_place_index<1>, "tls: failed to parse private key");
  }
  bool keyOk = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  if (!keyOk) {
    ERR_clear_error();
    return Result(std::in_place_index<1>, "tls: private key does not match public key");
  }
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsTransport::TlsTransport(int fd, const std::shared_ptr<TlsContext>& context)
    : Transport(fd), context_(context), ssl_(SSL_new(context->native())) {
  BIO* socket = ssl_ ? TlsSocket::open(this) : nullptr;
  if (!socket && ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;  // handshake() reports it
  }
  if (ssl_) {
    SSL_set_bio(ssl_, socket, socket);
    SSL_set_accept_state(ssl_);
  }
}

TlsTransport::~TlsTransport() {
  if (ssl_) SSL_free(ssl_);
}

std::string TlsTransport::lastError(int sslError) {
  if (sslError == SSL_ERROR_SYSCALL) {
    int saved = errno;
    std::string queued;
    if (ERR_peek_error() != 0) return takeSslErrorText();
    return saved == 0 ? "EOF" : brevant::systemErrorReason(saved);
  }
  if (sslError == SSL_ERROR_ZERO_RETURN) return "EOF";
  return takeSslErrorText();
}

namespace {
// What writeAll and handshake gather sends in the middle once it reaches this size.
constexpr size_t kGatherLimit = 256 << 10;
thread_local std::string tGathered;
// What a write that does not wait seals at once: far below kGatherLimit, so the gathering never sends.
constexpr size_t kSealPiece = 64 << 10;
static_assert(kSealPiece + 1024 < kGatherLimit, "a piece's records must fit in one gathering");
}  // namespace

HandshakeStep TlsTransport::handshake(const Deadline& deadline, std::string& error) {
  if (!ssl_) {
    error = "cannot create a TLS session";
    return HandshakeStep::failed;
  }
  ERR_clear_error();
  errno = 0;
  // The records of one step (a flight, or the session tickets after the client's Finished) leave in
  // one send rather than one each.
  startGathering(deadline);
  int rc = SSL_do_handshake(ssl_);
  stopGathering();
  HandshakeStep step = HandshakeStep::done;
  if (rc != 1) {
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ) step = HandshakeStep::wantRead;
    else if (e == SSL_ERROR_WANT_WRITE) step = HandshakeStep::wantWrite;
    else {
      step = HandshakeStep::failed;
      broken_ = true;
      error = gatherFailure_.status != IoStatus::ok ? gatherFailure_.error : lastError(e);
    }
  }
  // An alert that ends a failed handshake goes out too.
  if (!tGathered.empty()) {
    IoResult sent = sendGathered(deadline);
    if (sent.status != IoStatus::ok && step != HandshakeStep::failed) {
      error = sent.error;
      return HandshakeStep::failed;
    }
  }
  return step;
}

IoResult TlsTransport::readNow(char* buffer, size_t capacity) {
  if (broken_) return {IoStatus::failed, 0, "TLS session failed"};
  ERR_clear_error();
  errno = 0;
  size_t got = 0;
  int rc = SSL_read_ex(ssl_, buffer, capacity, &got);
  if (rc == 1) return {IoStatus::ok, got, {}};
  int e = SSL_get_error(ssl_, rc);
  switch (e) {
    case SSL_ERROR_WANT_READ:
      readWaitEvents_ = POLLIN;
      return {IoStatus::wouldBlock, 0, {}};
    case SSL_ERROR_WANT_WRITE:
      readWaitEvents_ = POLLOUT;
      return {IoStatus::wouldBlock, 0, {}};
    case SSL_ERROR_ZERO_RETURN:
      return {IoStatus::eof, 0, "EOF"};
    case SSL_ERROR_SYSCALL:
      broken_ = true;
      if (ERR_peek_error() == 0 && (errno == 0 || errno == ECONNRESET)) {
        // The peer closed without close_notify (or reset): the stream simply ends.
        return {IoStatus::eof, 0, "EOF"};
      }
      return {IoStatus::failed, 0, lastError(e)};
    default:
      broken_ = true;
      return {IoStatus::failed, 0, lastError(e)};
  }
}

void TlsTransport::startGathering(const Deadline& deadline) {
  gatherDeadline_ = &deadline;
  gatherFailure_ = {IoStatus::ok, 0, {}};
}

bool TlsTransport::gatherRecords(const char* data, size_t size) {
  tGathered.append(data, size);
  if (tGathered.size() < kGatherLimit) return true;
  gatherFailure_ = sendGathered(*gatherDeadline_);
  return gatherFailure_.status == IoStatus::ok;
}

IoResult TlsTransport::sendGathered(const Deadline& deadline) {
  iovec all{tGathered.data(), tGathered.size()};
  IoResult result = sendAll(&all, 1, deadline);
  tGathered.clear();
  if (tGathered.capacity() > 2 * kGatherLimit) tGathered.shrink_to_fit();
  // Records lost on the way leave the session unusable.
  if (result.status != IoStatus::ok) broken_ = true;
  return result;
}

IoResult TlsTransport::writeAll(const char* data, size_t size, const Deadline& deadline) {
  if (unsentBytes() > 0) {
    // Records kept by a write that did not wait go first.
    IoResult flushed = flushUnsent(&deadline);
    if (flushed.status != IoStatus::ok) {
      broken_ = true;
      return flushed;
    }
  }
  startGathering(deadline);
  size_t done = 0;
  IoResult result{IoStatus::ok, 0, {}};
  while (done < size) {
    if (broken_) {
      result = {IoStatus::failed, done, "TLS session failed"};
      break;
    }
    ERR_clear_error();
    errno = 0;
    size_t wrote = 0;
    int rc = SSL_write_ex(ssl_, data + done, size - done, &wrote);
    if (rc == 1) {
      done += wrote;
      continue;
    }
    if (gatherFailure_.status != IoStatus::ok) {
      result = gatherFailure_;
      result.bytes = done;
      break;
    }
    int e = SSL_get_error(ssl_, rc);
    short events = 0;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    else {
      broken_ = true;
      result = {IoStatus::failed, done, lastError(e)};
      break;
    }
    WaitResult w = waitForFd(fd_, events, deadline);
    if (w == WaitResult::timeout) {
      result = {IoStatus::timeout, done, "i/o timeout"};
      break;
    }
    if (w == WaitResult::failed) {
      result = {IoStatus::failed, done, brevant::systemErrorReason(errno)};
      break;
    }
  }
  stopGathering();
  if (result.status == IoStatus::ok) result.bytes = done;
  // What was made goes out even after a failure: records before it may belong to an answer the
  // peer can still use. (A failed send in the middle left nothing gathered.)
  if (!tGathered.empty()) {
    IoResult flushed = sendGathered(deadline);
    if (result.status == IoStatus::ok && flushed.status != IoStatus::ok) {
      result = flushed;
      result.bytes = done;
    }
  }
  return result;
}

IoResult TlsTransport::write(const iovec* parts, int count, const Deadline& deadline, bool) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  // Small pieces go out as one record: copy them together first.
  if (count > 1 && total <= 16384) {
    thread_local std::string joined;
    joined.clear();
    for (int i = 0; i < count; ++i) joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    return writeAll(joined.data(), joined.size(), deadline);
  }
  size_t done = 0;
  for (int i = 0; i < count; ++i) {
    IoResult r = writeAll(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len, deadline);
    done += r.bytes;
    if (r.status != IoStatus::ok) {
      r.bytes = done;
      return r;
    }
  }
  return {IoStatus::ok, done, {}};
}

IoResult TlsTransport::sendFileNow(int file, int64_t offset, int64_t length) {
  // A piece is read and sealed into records at once, and its records kept until the socket took them
  // all: a record cannot be made again, nor half of one sent later by SSL_write.
  thread_local std::string buffer;
  buffer.resize(kSealPiece);
  int64_t sealed = 0;
  while (true) {
    IoResult flushed = flushNow();
    if (flushed.status == IoStatus::failed) broken_ = true;
    if (flushed.status != IoStatus::ok) {
      flushed.bytes = static_cast<size_t>(sealed);
      return flushed;
    }
    if (sealed == length) return {IoStatus::ok, static_cast<size_t>(sealed), {}};
    size_t want = static_cast<size_t>(std::min<int64_t>(length - sealed, static_cast<int64_t>(kSealPiece)));
    ssize_t n = ::pread(file, buffer.data(), want, offset + sealed);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {IoStatus::failed, static_cast<size_t>(sealed), brevant::systemErrorReason(errno)};
    if (n == 0) return {IoStatus::eof, static_cast<size_t>(sealed), "file ended early"};
    std::string error;
    if (!seal(buffer.data(), static_cast<size_t>(n), error)) return {IoStatus::failed, static_cast<size_t>(sealed), error};
    IoResult sent = sendOrKeep(tGathered.data(), tGathered.size());
    tGathered.clear();
    if (sent.status != IoStatus::ok) {
      broken_ = true;
      return {IoStatus::failed, static_cast<size_t>(sealed), sent.error};
    }
    sealed += n;
  }
}

IoResult TlsTransport::writeNow(const iovec* parts, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const char* data = static_cast<const char*>(parts[i].iov_base);
    for (size_t done = 0; done < parts[i].iov_len;) {
      size_t piece = std::min(parts[i].iov_len - done, kSealPiece);
      std::string error;
      if (!seal(data + done, piece, error)) return {IoStatus::failed, total, error};
      done += piece;
      total += piece;
      // Kept piece by piece, so that the gathering never reaches the size at which it would send.
      if (tGathered.size() >= kSealPiece) {
        keepUnsent(tGathered.data(), tGathered.size());
        tGathered.clear();
      }
    }
  }
  IoResult r = sendOrKeep(tGathered.data(), tGathered.size());
  tGathered.clear();
  if (r.status == IoStatus::ok && unsentBytes() > 0) r = flushNow();
  if (r.status == IoStatus::failed) {
    broken_ = true;
    return {IoStatus::failed, 0, r.error};
  }
  return {IoStatus::ok, total, {}};
}

bool TlsTransport::seal(const char* data, size_t size, std::string& error) {
  if (broken_) {
    error = "TLS session failed";
    return false;
  }
  // Partial writes are on: each call may seal only some of the bytes.
  const Deadline never;
  startGathering(never);
  size_t done = 0;
  int rc = 1;
  while (rc == 1 && done < size) {
    ERR_clear_error();
    size_t wrote = 0;
    rc = SSL_write_ex(ssl_, data + done, size - done, &wrote);
    done += wrote;
  }
  stopGathering();
  if (rc == 1) return true;
  broken_ = true;
  tGathered.clear();
  error = lastError(SSL_get_error(ssl_, rc));
  return false;
}

bool TlsTransport::negotiatedH2() const {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  if (ssl_) SSL_get0_alpn_selected(ssl_, &protocol, &length);
  return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

bool TlsTransport::hasBufferedInput() const { return hasReceived() || (ssl_ && SSL_has_pending(ssl_) == 1); }

void TlsTransport::sayGoodbye() {
  if (ssl_ && !broken_ && SSL_is_init_finished(ssl_)) {
    ERR_clear_error();
    SSL_shutdown(ssl_);  // queues close_notify; a full socket buffer just loses it
    ERR_clear_error();
  }
}

void TlsTransport::shutdownSend() {
  sayGoodbye();
  ::shutdown(fd_, SHUT_WR);
}

bool looksLikePlainHttp(const char* first5) {
  std::string_view head(first5, 5);
  return head == "GET /" || head == "HEAD " || head == "POST " || head == "PUT /" || head == "OPTIO";
}

}  // namespace http
