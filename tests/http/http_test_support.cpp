/*
 * Runs an HTTP server on a thread of its own and drives it from the test over raw loopback
 * sockets. Bytes a client receives gather in one buffer through fill(), and readResponse() cuts
 * complete responses off its front, so pipelined answers come out one per call. The polling loop
 * in eventually() serves both server start-up and the wait for a log text. Log capture swaps file
 * descriptor 2, which the whole process shares, so nested captures must end in reverse order.
 */
#include "http_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace http_test {

using Clock = std::chrono::steady_clock;

TestServer::TestServer(http::Handler handler, std::function<void(http::ServerOptions&)> configure) {
  http::ServerOptions options;
  // Set before configure runs, so a test can still replace it with a fixed port.
  options.port = "0";
  if (configure) configure(options);
  server_ = std::make_unique<http::Server>(options, std::move(handler));
  thread_ = std::thread([this] { result_ = server_->listenAndServe(); });
  // A server that fails to listen gets no port, so a result also ends the wait; otherwise such a
  // test would spend the full 5 seconds here.
  eventually([this] { return server_->listeningPort() != 0 || result_.has_value(); }, 5000ms);
  port_ = server_->listeningPort();
}

TestServer::~TestServer() {
  if (!shutDown_) shutdown(2000ms);
  // The thread uses server_ and result_, so it must end before the members go; destroying a
  // joinable std::thread would also terminate the process.
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> TestServer::shutdown(std::chrono::milliseconds deadline) {
  shutDown_ = true;
  return server_->shutdown(Clock::now() + deadline);
}

http::ServeResult TestServer::serveResult() {
  // Blocks until listenAndServe returns, so call it after shutdown() or when listening is expected
  // to fail. The destructor then finds the thread no longer joinable.
  if (thread_.joinable()) thread_.join();
  return result_.value_or(http::ServeResult{});
}

Client::Client(int port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because the TCP handshake fixes the window scaling from the buffer size.
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void Client::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool Client::fill(Clock::time_point until) {
  if (eof_ || fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // A negative timeout would make poll wait forever; 0 still picks up data that is already there.
  if (left < 0) left = 0;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // A reset (-1) counts as the end just as an orderly close (0) does.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffered_.append(buf, static_cast<size_t>(n));
  return true;
}

namespace {

// The length of the first complete response in `raw`, or 0 when it is not complete yet.
size_t completeLength(const std::string& raw, bool head, bool atEof) {
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  size_t bodyStart = headEnd + 4;
  testing_support::HttpResponse r = testing_support::parseResponse(raw.substr(0, bodyStart), true);
  // These responses end at the blank line even if a Content-Length announces a body.
  if ((r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304 || head) return bodyStart;
  std::string length = r.header("Content-Length");
  if (!length.empty()) {
    size_t n = std::strtoull(length.c_str(), nullptr, 10);
    return raw.size() >= bodyStart + n ? bodyStart + n : 0;
  }
  if (r.header("Transfer-Encoding") == "chunked") {
    size_t pos = bodyStart;
    while (true) {
      size_t lineEnd = raw.find("\r\n", pos);
      if (lineEnd == std::string::npos) return 0;
      size_t size = std::strtoull(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
      if (size == 0) {
        size_t end = raw.find("\r\n\r\n", lineEnd);
        if (raw.compare(lineEnd, 4, "\r\n\r\n") == 0) return lineEnd + 4;
        return end == std::string::npos ? 0 : end + 4;
      }
      // Skips the size line, the data and its CRLF: for "5\r\nhello\r\n" at 0, lineEnd is 1 and
      // the next chunk starts at 1 + 2 + 5 + 2 = 10.
      pos = lineEnd + 2 + size + 2;
      if (pos > raw.size()) return 0;
    }
  }
  return atEof ? raw.size() : 0;
}

}  // namespace

std::string Client::readResponse(bool head, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (true) {
    size_t n = completeLength(buffered_, head, eof_);
    if (n > 0) {
      std::string one = buffered_.substr(0, n);
      buffered_.erase(0, n);
      return one;
    }
    if (!fill(until)) {
      // A response delimited by the close becomes complete only when fill() meets the end, so it
      // gets another look.
      if (eof_ && completeLength(buffered_, head, true) > 0) continue;
      return "";
    }
  }
}

std::string Client::readUntilClose(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (fill(until)) {
  }
  std::string all;
  all.swap(buffered_);
  return all;
}

bool Client::closedByServer(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!eof_ && Clock::now() < until) fill(until);
  return eof_;
}

testing_support::HttpResponse parse(const std::string& raw, bool head) {
  return testing_support::parseResponse(raw, head);
}

testing_support::HttpResponse exchange(int port, const std::string& request, bool head) {
  Client c(port);
  c.send(request);
  return parse(c.readResponse(head), head);
}

LogCapture::LogCapture() {
  char pattern[] = "/tmp/brevant-http-log-XXXXXX";
  int fd = ::mkstemp(pattern);
  path_ = pattern;
  saved_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

LogCapture::~LogCapture() {
  ::dup2(saved_, 2);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string LogCapture::text() const {
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LogCapture::waitFor(std::string_view needle, std::chrono::milliseconds limit) const {
  return eventually([&] { return text().find(needle) != std::string::npos; }, limit);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check catches a condition that came true during the final sleep.
  return condition();
}

}  // namespace http_test
