/*
 * Runs the server binary as a child process and talks to it over loopback sockets. ServerProcess
 * settles the port, forks the child with standard error going to a log file, and from then on
 * learns its state by polling: the port for readiness, waitpid for the end, the file for log text.
 * On the client side, RawConnection gathers bytes in pending_, and parseResponse reads them again
 * from the front until a response is whole. rawExchange and httpRequest use the same pieces for a
 * single exchange.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {

using namespace std::chrono;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick an unused port, which getsockname reads back. The socket is
  // closed before returning so that the child can bind that number.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& workDir, const std::string& logPath) {
  std::vector<std::string> argv{BREVANT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built before the fork, which leaves the child only system calls to make. The pointers lead
  // into argv's strings, so argv must not change after this.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ::dup2(logFd, 2);
    // Standard input reads as empty, and standard output stays out of the test's own. If execv
    // fails, _exit ends the child without running the exit handlers it inherited from the test.
    int nullFd = ::open("/dev/null", O_RDWR);
    ::dup2(nullFd, 0);
    ::dup2(nullFd, 1);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  return pid;
}

// Follows the shell's convention for signals: SIGKILL (9) gives 137, SIGTERM (15) gives 143.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string tempLogPath() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevant-log-XXXXXX";
  // mkstemp replaces the X's in place and creates the file, so the name is taken at once; the
  // child opens it again by path.
  int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  return pattern;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args, std::string workDir) {
  bool hasPort = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-port" || a == "--port" || a.rfind("-port=", 0) == 0 || a.rfind("--port=", 0) == 0;
  });
  if (!hasPort) {
    port_ = freePort();
    args.insert(args.begin(), {"-port", std::to_string(port_)});
  } else {
    // waitReady connects to port_, so it has to match the arguments. The digits of "-port=8080"
    // start at offset 6, those of "--port=8080" at 7. With several ports given, the last one
    // stays.
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if ((a == "-port" || a == "--port") && i + 1 < args.size()) port_ = std::atoi(args[i + 1].c_str());
      else if (a.rfind("-port=", 0) == 0) port_ = std::atoi(a.c_str() + 6);
      else if (a.rfind("--port=", 0) == 0) port_ = std::atoi(a.c_str() + 7);
    }
  }
  logPath_ = tempLogPath();
  pid_ = spawn(args, workDir, logPath_);
}

ServerProcess::~ServerProcess() {
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (waitExit(seconds(15)) == -1) {
      ::kill(pid_, SIGKILL);
      // This wait collects the killed child, which would otherwise stay behind as a zombie.
      waitExit(seconds(5));
    }
  }
  ::unlink(logPath_.c_str());
}

bool ServerProcess::running() {
  // A pid of -1 from a failed fork must not get further, since waitpid would take it as any child.
  // Once a status is recorded, the pid may belong to another process, so callers send signals only
  // after this method has returned true.
  if (exitStatus_ != -1 || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exitStatus_ = decodeStatus(status);
    return false;
  }
  return true;
}

bool ServerProcess::waitReady(milliseconds limit) {
  auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    // A server that dies while starting ends the wait at once instead of using up the limit.
    if (!running()) return false;
    // Each try needs a new socket, because a failed connect leaves the old one in an unspecified
    // state. The try that succeeds reaches the server as a connection closed without a request.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// The process is checked before the clock, so a limit of 0 still tests once, and a status recorded
// earlier is returned without waiting.
int ServerProcess::waitExit(milliseconds limit) {
  auto end = steady_clock::now() + limit;
  while (running()) {
    if (steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return exitStatus_;
}

int ServerProcess::stop(int sig) {
  if (running()) ::kill(pid_, sig);
  return waitExit(seconds(20));
}

std::string ServerProcess::log() const { return readFile(logPath_); }

bool ServerProcess::waitForLog(const std::string& text, milliseconds limit) {
  auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // One more look catches text written during the last sleep. Text logged before the call counts
  // too, since the whole file is searched.
  return log().find(text) != std::string::npos;
}

std::pair<int, std::string> runToExit(const std::vector<std::string>& args, const std::string& workDir) {
  std::string logPath = tempLogPath();
  pid_t pid = spawn(args, workDir, logPath);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid has returned, when the child has written all of its log.
  std::string out = readFile(logPath);
  ::unlink(logPath.c_str());
  return {decodeStatus(status), out};
}

std::string HttpResponse::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// Tells a missing header from one with an empty value, for which header() returns "" alike.
bool HttpResponse::hasHeader(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

// SOCK_CLOEXEC keeps the connection out of programs started later; a copy of the descriptor there
// would hold it open after close().
RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

// Resetting fd_ lets the destructor call this again after an explicit close. pending_ is kept, so
// bytes already received can still be fetched.
void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(const std::string& bytes) {
  if (fd_ < 0) return false;
  for (size_t sent = 0; sent < bytes.size();) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error result instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawConnection::receiveSome(milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // At least 1 ms, because poll takes a negative timeout as waiting without end.
  if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(limit.count(), 1))) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string RawConnection::receive(milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  while (true) {
    auto left = duration_cast<milliseconds>(end - steady_clock::now());
    if (left.count() <= 0 || !receiveSome(left)) break;
  }
  return std::exchange(pending_, std::string());
}

HttpResponse RawConnection::receiveResponse(milliseconds limit, bool headRequest) {
  const auto end = steady_clock::now() + limit;
  std::string rest;
  // Parsed before any read, since the response may already be here. If two pipelined responses of
  // 80 bytes arrive together, the first call keeps the last 80 and the second returns them without
  // touching the socket.
  HttpResponse response = parseResponse(pending_, headRequest, &rest);
  while (!response.complete) {
    auto left = duration_cast<milliseconds>(end - steady_clock::now());
    if (left.count() <= 0 || !receiveSome(left)) break;
    response = parseResponse(pending_, headRequest, &rest);
  }
  if (response.complete) pending_ = std::move(rest);
  return response;
}

std::string rawExchange(int port, const std::string& bytes, milliseconds limit) {
  RawConnection connection(port);
  if (!connection.open()) return "";
  connection.send(bytes);
  return connection.receive(limit);
}

HttpResponse parseResponse(const std::string& raw, bool headRequest, std::string* rest) {
  HttpResponse r;
  r.raw = raw;
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return r;
  std::string head = raw.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  r.statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12, hence the minimum size.
  if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The last header line has no line end of its own, because head stops before the blank line.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // For a value of spaces only, the search gives npos and erase clears it all.
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  size_t bodyStart = headEnd + 4;
  // Decided before the framing headers are looked at: an answer to HEAD or a 304 may carry a
  // Content-Length for a body that isn't sent. A 1xx counts as a response of its own, with the
  // final one left in rest.
  bool noBody = headRequest || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  if (noBody) {
    r.complete = true;
    if (rest) *rest = raw.substr(bodyStart);
    return r;
  }
  if (strcasecmp(r.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    size_t p = bodyStart;
    while (p < raw.size()) {
      size_t e = raw.find("\r\n", p);
      if (e == std::string::npos) break;
      // For "5\r\nhello\r\n0\r\n\r\n", counted from the body's start, the size 5 moves p to 3, and
      // the data with its line end moves it to 10. The size 0 there leads to the closing blank
      // line, and p ends at 15. strtoul stops at a ';', so chunk extensions are ignored.
      size_t n = std::strtoul(raw.substr(p, e - p).c_str(), nullptr, 16);
      p = e + 2;
      if (n == 0) {
        size_t trailerEnd = raw.find("\r\n", p);
        r.complete = trailerEnd != std::string::npos;
        p = trailerEnd == std::string::npos ? raw.size() : trailerEnd + 2;
        break;
      }
      r.body += raw.substr(p, n);
      p += n + 2;
    }
    if (rest) *rest = p < raw.size() ? raw.substr(p) : "";
  } else if (r.hasHeader("Content-Length")) {
    size_t n = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    r.body = raw.substr(bodyStart, n);
    // With a length of 10 and 4 bytes here, body holds those 4 and complete stays false.
    r.complete = bodyStart + n <= raw.size();
    if (rest) *rest = bodyStart + n < raw.size() ? raw.substr(bodyStart + n) : "";
  } else {
    r.body = raw.substr(bodyStart);
    if (rest) rest->clear();
  }
  return r;
}

HttpResponse httpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::string>& headerLines, const std::string& body) {
  // rawExchange reads until the server closes, so without "Connection: close" a server that keeps
  // connections alive would make it wait out its limit.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (auto& h : headerLines) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return parseResponse(rawExchange(port, req), method == "HEAD");
}

std::pair<int, std::string> curl(const std::vector<std::string>& args) {
  std::string cmd = "curl -s";
  for (auto& a : args) {
    // Single quotes keep the shell away from characters such as & and ? in URLs. A quote inside is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : a) {
      if (c == '\'') quoted += "'\\''";
      else quoted += c;
    }
    cmd += " " + quoted + "'";
  }
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Counts the entries of the process's fd folder in /proc; -1 when that can't be opened, as for a
// process that is gone. For the calling process, the descriptor opendir uses is counted too.
int openFdCount(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int count = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++count;
  ::closedir(d);
  return count;
}

}  // namespace testing_support
