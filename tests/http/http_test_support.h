// Helpers for the tests of the HTTP layer: an http::Server run in-process on a free port with a test
// handler, a raw TCP client that controls every byte and every pause, and a capture of the log.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.h"
#include "support/server_process.h"

namespace http_test {

using namespace std::chrono_literals;

// A server on 127.0.0.1 (port chosen by the system) serving `handler` on a thread of its own.
class TestServer {
 public:
  explicit TestServer(http::Handler handler, std::function<void(http::ServerOptions&)> configure = {});
  ~TestServer();  // shuts down (if not yet) and waits for listenAndServe to return

  int port() const { return port_; }
  http::Server& server() { return *server_; }
  // Graceful shutdown with `deadline` from now; its result.
  std::optional<std::string> shutdown(std::chrono::milliseconds deadline = 2000ms);
  // What listenAndServe returned (waits for it).
  http::ServeResult serveResult();

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::optional<http::ServeResult> result_;
  int port_ = 0;
  bool shutDown_ = false;
};

// A plain TCP client on 127.0.0.1.
class Client {
 public:
  explicit Client(int port, int receiveBuffer = 0);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(std::string_view bytes);
  void shutdownWrite();
  // One whole response (Content-Length, chunked, or up to the close), "" when none came in time.
  // Bytes after it stay for the next call. `head`: the response to a HEAD request (no body).
  std::string readResponse(bool head = false, std::chrono::milliseconds limit = 5000ms);
  // Everything until the server closes (or `limit` passes).
  std::string readUntilClose(std::chrono::milliseconds limit = 5000ms);
  // True when the server closed the connection (end of stream or reset) within `limit`; data
  // arriving meanwhile is kept for readResponse.
  bool closedByServer(std::chrono::milliseconds limit = 5000ms);

 private:
  bool fill(std::chrono::steady_clock::time_point until);
  int fd_ = -1;
  std::string buffered_;
  bool eof_ = false;
};

// The parsed form of a raw response (status, headers in order, de-chunked body).
testing_support::HttpResponse parse(const std::string& raw, bool head = false);

// Sends `request` on a new connection and returns the parsed first response.
testing_support::HttpResponse exchange(int port, const std::string& request, bool head = false);

// While alive, standard error (where the log goes) is written to a file; text() reads it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  // Waits until the log holds `needle`.
  bool waitFor(std::string_view needle, std::chrono::milliseconds limit = 3000ms) const;

 private:
  int saved_ = -1;
  std::string path_;
};

// Polls `condition` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms);

}  // namespace http_test
