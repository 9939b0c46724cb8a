// End-to-end test support: the real brevant binary started on a free port against a fixture folder,
// and small clients that talk to it over real sockets (raw bytes, or curl as a user would).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A TCP port that was free a moment ago on 127.0.0.1.
int freePort();

class ServerProcess {
 public:
  // Starts the binary with `args`; "-port <free port>" is added in front unless `args` names a port.
  // `workDir` is the child's working directory ("" = the test's). The log goes to a file.
  explicit ServerProcess(std::vector<std::string> args, std::string workDir = "");
  ~ServerProcess();  // stops the server (SIGTERM, then SIGKILL after 15 s) if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Waits until the port accepts connections; false if the process ended or `limit` passed.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the process ends (up to `limit`); returns its exit status, or -1 on time-out,
  // or 128+signal when a signal ended it.
  int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends `sig` and waits for the end; returns the exit status as waitExit does.
  int stop(int sig = 15);
  bool running();
  // Everything the server wrote to standard error so far.
  std::string log() const;
  // Waits until the log contains `text`; false after `limit`.
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int exitStatus_ = -1;
  std::string logPath_;
};

// Runs the binary to its end with `args` (for command-line tests); returns {exit status, stderr}.
std::pair<int, std::string> runToExit(const std::vector<std::string>& args, const std::string& workDir = "");

struct HttpResponse {
  int status = 0;
  std::string statusLine;                                   // "HTTP/1.1 200 OK"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                         // de-chunked when chunked
  std::string raw;                                          // every byte received
  bool complete = false;  // the head and the whole body (by its framing) were there
  // The first value of a header (names compared without case), or "".
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// A client connection to 127.0.0.1:port that stays open across requests: it sends what it is told and
// reads only when asked, so that a test can hold a connection idle, send a request in pieces, pipeline
// requests or go away midway.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the connection failed or was closed.
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends all of `bytes`; false when the connection is not open or the server stopped reading.
  bool send(const std::string& bytes);
  // Everything that arrives until the server closes or `limit` passes.
  std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next response: returns once it has arrived whole (see HttpResponse::complete) and keeps the
  // bytes after it for the next call. When the server closes or `limit` passes first, the response as
  // far as it arrived (status 0 without a whole head), whose bytes stay for the next call.
  // `headRequest` says the response has no body.
  HttpResponse receiveResponse(std::chrono::milliseconds limit = std::chrono::seconds(10), bool headRequest = false);
  void close();

 private:
  // Reads what is there within `limit` into `pending_`; false when the server closed or nothing came.
  bool receiveSome(std::chrono::milliseconds limit);

  int fd_ = -1;
  std::string pending_;  // received and not yet returned
};

// Connects to 127.0.0.1:port, sends `bytes`, reads until the server closes or `limit` passes.
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Parses one response from the front of `raw` (Content-Length, chunked, or to the end; the last never
// counts as complete, since only the close ends it).
// `headRequest` says the response has no body. Returns the rest after it through `rest` when given.
HttpResponse parseResponse(const std::string& raw, bool headRequest = false, std::string* rest = nullptr);

// A request with "Connection: close" and the given extra header lines ("Name: value").
HttpResponse httpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::string>& headerLines = {}, const std::string& body = "");

// Runs curl with `args` (the URL among them); returns {exit status, stdout}. "-s" is added.
std::pair<int, std::string> curl(const std::vector<std::string>& args);

// The number of open file descriptors of a process.
int openFdCount(pid_t pid);

}  // namespace testing_support
