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
  // The first value of a header (names compared without case), or "".
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// Connects to 127.0.0.1:port, sends `bytes`, reads until the server closes or `limit` passes.
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Parses one response from the front of `raw` (Content-Length, chunked, or to the end).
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
