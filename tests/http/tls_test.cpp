// TLS: serving over TLS 1.2 and 1.3, plain HTTP sent to the TLS port, handshake failures, deadlines
// over TLS, and the start-up errors of unusable certificate or key files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "http/request.h"
#include "http_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

// A throwaway self-signed certificate and key made with the openssl command.
struct Certificate {
  testing_support::TempDir dir;
  std::string cert = dir.file("cert.pem");
  std::string key = dir.file("key.pem");
  Certificate() {
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                          "/CN=localhost -keyout " +
                          key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "openssl could not make a certificate";
  }
};

auto tlsOptions(const Certificate& c, int readMs = 0, int writeMs = 0) {
  return [&c, readMs, writeMs](http::ServerOptions& o) {
    o.useTls = true;
    o.certFile = c.cert;
    o.keyFile = c.key;
    o.readTimeout = std::chrono::milliseconds(readMs);
    o.writeTimeout = std::chrono::milliseconds(writeMs);
  };
}

// A blocking TLS client that does not check the certificate.
class TlsClient {
 public:
  explicit TlsClient(int port, int receiveBuffer = 0) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  void send(const std::string& bytes) { SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); }
  // The server ended the session with close_notify (rather than just closing the socket).
  bool sawCloseNotify() const { return (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }
  // Reads until the server closes or `limit` passes.
  std::string readUntilClose(std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (std::chrono::steady_clock::now() < until) {
      if (SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
      }
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

void describe(http::ResponseWriter& w, http::Request& r) { w.write(r.tls ? "tls " + r.path : "plain"); }

// A TLS client whose records pass through the test: its client hello reaches the server in two
// writes, the first `firstPiece` bytes and, after a pause, the rest. Sends `request` and returns what
// comes back until the server closes.
std::string requestWithHelloInPieces(int port, size_t firstPiece, const std::string& request) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* inner = nullptr;
  BIO* outer = nullptr;
  BIO_new_bio_pair(&inner, 0, &outer, 0);
  SSL_set_bio(ssl, inner, inner);
  SSL_set_connect_state(ssl);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  bool helloSent = false;
  // Moves what the session wrote to the socket and what the socket has to the session.
  auto pump = [&] {
    char buf[16384];
    int n;
    while ((n = BIO_read(outer, buf, sizeof buf)) > 0) {
      size_t first = helloSent ? static_cast<size_t>(n) : std::min(firstPiece, static_cast<size_t>(n));
      ::send(fd, buf, first, MSG_NOSIGNAL);
      if (!helloSent) {
        std::this_thread::sleep_for(50ms);
        ::send(fd, buf + first, static_cast<size_t>(n) - first, MSG_NOSIGNAL);
        helloSent = true;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) return true;
    n = static_cast<int>(::recv(fd, buf, sizeof buf, 0));
    if (n <= 0) return false;
    BIO_write(outer, buf, n);
    return true;
  };
  std::string out;
  auto until = std::chrono::steady_clock::now() + 5s;
  bool connected = false;
  while (open && std::chrono::steady_clock::now() < until) {
    if (!connected && SSL_do_handshake(ssl) == 1) {
      connected = true;
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    }
    if (connected) {
      char buf[4096];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
    }
    open = pump();
  }
  ::close(fd);
  SSL_free(ssl);
  BIO_free(outer);
  SSL_CTX_free(ctx);
  return out;
}

TEST(Tls, ServesOverTls12And13) {
  Certificate c;
  TestServer server(describe, tlsOptions(c));
  for (const char* version : {"--tls-max", "--tlsv1.3"}) {
    std::vector<std::string> args = {"-k", "--http1.1", "https://127.0.0.1:" + std::to_string(server.port()) + "/x"};
    if (std::string(version) == "--tls-max") args.insert(args.begin(), {"--tls-max", "1.2"});
    else args.insert(args.begin(), version);
    auto [status, out] = testing_support::curl(args);
    EXPECT_EQ(status, 0) << version;
    EXPECT_EQ(out, "tls /x") << version;
  }
  auto [status, out] = testing_support::curl(
      {"-k", "--tlsv1.1", "--tls-max", "1.1", "https://127.0.0.1:" + std::to_string(server.port()) + "/"});
  EXPECT_NE(status, 0);  // older protocol versions are refused
}

// A keep-alive connection waits for its next request by taking the first bytes off the socket itself;
// they must reach the TLS session ahead of the rest, whatever the size and however it arrives.
TEST(Tls, RequestsAfterAnIdleWaitArriveWhole) {
  Certificate c;
  TestServer server(
      [](http::ResponseWriter& w, http::Request& r) {
        std::string body;
        http::readAll(*r.body, body);
        w.write(r.path + " " + std::to_string(r.headers.get("X-Pad").size()) + " " + std::to_string(body.size()) + ";");
      },
      tlsOptions(c));
  TlsClient client(server.port());
  ASSERT_TRUE(client.ok());
  auto request = [](const std::string& path, size_t pad, size_t body, bool last) {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(pad, 'p') +
           "\r\nContent-Length: " + std::to_string(body) + (last ? "\r\nConnection: close" : "") + "\r\n\r\n" +
           std::string(body, 'b');
  };
  std::string expected;
  const size_t pads[] = {1, 200, 6000, 30000};
  for (size_t i = 0; i < std::size(pads); ++i) {
    // Idle first, so that the server is parked when the request comes; the large ones span records.
    std::this_thread::sleep_for(20ms);
    client.send(request("/r" + std::to_string(i), pads[i], pads[i] / 2, false));
    expected += "/r" + std::to_string(i) + " " + std::to_string(pads[i]) + " " + std::to_string(pads[i] / 2) + ";";
  }
  // Two more in one write: the second is already there when the first is answered.
  client.send(request("/a", 10, 10, false) + request("/b", 10, 0, true));
  expected += "/a 10 10;/b 10 0;";
  std::string out = client.readUntilClose();
  std::string bodies;
  for (size_t at = 0; (at = out.find("\r\n\r\n", at)) != std::string::npos; at += 4) {
    size_t end = out.find(';', at);
    if (end == std::string::npos) break;
    bodies += out.substr(at + 4, end + 1 - (at + 4));
  }
  EXPECT_EQ(bodies, expected);
}

TEST(Tls, PlainHttpOnTheTlsPortGetsAPlainAnswer) {
  Certificate c;
  LogCapture log;
  TestServer server(describe, tlsOptions(c));
  const std::string answer = "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
  {
    Client client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(client.readUntilClose(), answer);
  }
  {
    // The first bytes trickling in are waited for.
    Client client(server.port());
    client.send("OP");
    std::this_thread::sleep_for(50ms);
    client.send("TIONS * HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readUntilClose(), answer);
  }
  EXPECT_EQ(log.text().find("handshake error"), std::string::npos);
}

// The server reads the first bytes off the socket itself to tell TLS from plain HTTP, and hands them
// to the session; the rest of a hello that came in pieces is waited for.
TEST(Tls, AClientHelloInPiecesIsWaitedFor) {
  Certificate c;
  LogCapture log;
  TestServer server(describe, tlsOptions(c));
  for (size_t firstPiece : {1, 3, 5, 100}) {
    std::string out = requestWithHelloInPieces(server.port(), firstPiece,
                                               "GET /piece HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_NE(out.find("tls /piece"), std::string::npos) << firstPiece << " bytes first: " << out;
  }
  EXPECT_EQ(log.text().find("handshake error"), std::string::npos);
}

TEST(Tls, HandshakeFailuresAreLoggedAndEndOnlyThatConnection) {
  Certificate c;
  LogCapture log;
  TestServer server(describe, tlsOptions(c));
  {
    Client client(server.port());
    client.send(std::string("\x16\x03\x01\x00\x05hello", 10));  // a handshake record holding nonsense
    EXPECT_TRUE(client.closedByServer());
  }
  EXPECT_TRUE(log.waitFor("http: TLS handshake error from 127.0.0.1:"));
  {
    Client client(server.port());  // connects and leaves
  }
  EXPECT_TRUE(log.waitFor(": EOF\n"));
  TlsClient good(server.port());
  ASSERT_TRUE(good.ok());
  good.send("GET /after HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_NE(good.readUntilClose().find("tls /after"), std::string::npos);
  EXPECT_TRUE(good.sawCloseNotify());
}

TEST(Tls, DeadlinesHoldOverTls) {
  Certificate c;
  LogCapture log;
  const int64_t fileSize = 64 << 20;
  std::string file = c.dir.sparse("large.bin", fileSize);
  std::atomic<int> outcome{-1};
  TestServer server(
      [&](http::ResponseWriter& w, http::Request& r) {
        bool sent = true;
        if (r.path == "/file") {
          w.header().set("Content-Length", std::to_string(fileSize));
          int fd = ::open(file.c_str(), O_RDONLY);
          sent = w.writeFile(fd, 0, fileSize);
          ::close(fd);
        } else {
          std::string chunk(1 << 20, 'w');
          for (int i = 0; i < 64 && sent; ++i) sent = w.write(chunk);
        }
        outcome = sent ? 1 : 0;
      },
      tlsOptions(c, 300, 400));
  {
    // No handshake at all.
    Client silent(server.port());
    EXPECT_TRUE(silent.closedByServer(3000ms));
    EXPECT_TRUE(log.waitFor("TLS handshake error from 127.0.0.1:"));
  }
  {
    // A handshake, then nothing.
    TlsClient idle(server.port());
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(idle.readUntilClose(3000ms), "");
  }
  for (const char* target : {"/writes", "/file"}) {
    // A client that stops reading.
    outcome = -1;
    TlsClient stalled(server.port(), 4096);
    ASSERT_TRUE(stalled.ok());
    stalled.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return outcome.load() != -1; }, 10000ms)) << target;
    // A file's rest goes out from the connection, after its handler returned (see the plain test);
    // unread, it is cut off at the deadline all the same.
    EXPECT_EQ(outcome.load(), std::string_view(target) == "/file" ? 1 : 0) << target;
    std::this_thread::sleep_for(600ms);
    const auto reading = std::chrono::steady_clock::now();
    EXPECT_LT(stalled.readUntilClose(5000ms).size(), size_t{fileSize}) << target;
    EXPECT_LT(std::chrono::steady_clock::now() - reading, 4000ms) << target << ": not closed";
  }
}

TEST(Tls, UnusableCertificateFilesFailTheStart) {
  Certificate c;
  Certificate other;
  testing_support::TempDir dir;
  std::string empty = dir.write("empty.pem", "no pem data here\n");
  struct Case {
    std::string cert;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("missing.pem"), c.key, "open " + dir.file("missing.pem") + ": no such file or directory"},
      {c.cert, dir.file("missing.pem"), "open " + dir.file("missing.pem") + ": no such file or directory"},
      {empty, c.key, "tls: failed to find any PEM data in certificate input"},
      {c.cert, empty, "tls: failed to find any PEM data in key input"},
      {c.cert, other.key, "tls: private key does not match public key"},
  };
  for (const Case& k : cases) {
    http::ServerOptions o;
    o.port = "0";
    o.useTls = true;
    o.certFile = k.cert;
    o.keyFile = k.key;
    http::Server server(o, describe);
    http::ServeResult r = server.listenAndServe();
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.error, k.error);
  }
}

}  // namespace
