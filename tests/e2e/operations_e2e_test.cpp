// End-to-end tests of running the server as a service: the access log (its fields, a log analyser
// reading it, rotation by signal), signals that reopen rather than stop, the bind address, -version
// and the start-up failures of these options.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::curl;
using testing_support::httpRequest;
using testing_support::rawExchange;
using testing_support::readFile;
using testing_support::runToExit;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Starts real server processes and checks what an operator depends on: access log lines, signals,
// bind addresses, the version text and failed starts. Many requests carry a mark in the query,
// such as case= or n=, by which their log line is found again. Log lines are written some time
// after the answer, so tests wait with eventually or waitForLines, or stop the server first, which
// writes out what it still holds. The fixture supplies files and a log path but starts no server,
// since the options differ between tests. Tests without the fixture run the binary until it exits.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once, and a slow one can go past
  // the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line end still counts: "a\nb" gives two lines, "a\n" one and an empty
    // text none.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The last message of a console log, without its time prefix.
std::string lastMessage(const std::string& log) {
  std::vector<std::string> lines = linesOf(log);
  // The prefix is taken as 20 characters. A shorter last line, or a log without lines, gives an
  // empty string, as substr would throw past the end.
  return lines.empty() || lines.back().size() < 20 ? "" : lines.back().substr(20);
}

// One access log line, split into its fields.
struct AccessLine {
  std::string client, time, request, status, bytes, referer, userAgent;
};

bool parseAccessLine(const std::string& line, AccessLine& out) {
  // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
  // the field. Static, so the pattern is built once.
  static const std::regex format(
      R"re(^(\S+) - - \[([^\]]+)\] "((?:[^"\\]|\\.)*)" (\d{3}) (\d+|-) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"$)re");
  std::smatch m;
  if (!std::regex_match(line, m, format)) return false;
  out = {m[1], m[2], m[3], m[4], m[5], m[6], m[7]};
  return true;
}

// Waits until `path` holds at least `count` lines; returns its lines.
std::vector<std::string> waitForLines(const std::string& path, size_t count, std::chrono::milliseconds limit = 5s) {
  std::vector<std::string> lines;
  // The lambda fills lines on each try. When the limit passes, the last reading is returned, so
  // the caller has to check the count.
  eventually([&] { return (lines = linesOf(readFile(path))).size() >= count; }, limit);
  return lines;
}

// True when a TCP connection to `address` (IPv4 or IPv6 text) and `port` is accepted.
bool accepts(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1) return false;
    // connect wants the size of the address actually used, not of the storage around it.
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    length = sizeof a;
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A loopback port on which nobody listens refuses at once. A failed socket call gives -1, with
  // which connect fails too, so the result is false.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return ok;
}

// Asks for `target` and resets the connection once the first bytes of the answer arrived.
void resetMidResponse(int port, const std::string& target) {
  testing_support::RawConnection connection(port);
  connection.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Waiting for the first bytes makes sure that the answer has begun, so the reset falls within
  // it.
  char buffer[1024];
  ::recv(connection.fd(), buffer, sizeof buffer, 0);
  linger hard{1, 0};  // the close sends a reset, not a FIN
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

class OperationsServerTest : public testing::Test {
 protected:
  void SetUp() override {
    site_.write("x.txt", "hello\n");
    // 32 MiB is far more than socket buffers usually hold, so the server is still sending when the
    // reset comes.
    site_.write("big.bin", std::string(32 << 20, 'b'));
    site_.write("fail.lua", "error('boom')\n");
    site_.write("created.lua", "set_status(201)\nprint('made')\n");
    site_.write("addr.lua", "print(get_request().remote_addr)\n");
    site_.write("folx/cgi-bin/hi.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nhi'\n", 0755);
    // Neither executable nor a program, so running it must end in a 500.
    site_.write("folx/cgi-bin/broken.exe", "not a program\n", 0644);
    accessLog_ = logs_.file("access.log");
  }

  TempDir site_;
  TempDir logs_;
  std::string accessLog_;
};

struct LoggedCase {
  const char* name;  // also in the query, to find the line
  std::string method;
  std::vector<std::string> headers;
  int status;
  bool bodyCounted;  // the line counts the body the client got; else "-"
};

TEST_F(OperationsServerTest, AccessLogHasOneCombinedLineForEveryAnsweredRequest) {
  ::umask(022);
  ServerProcess server({"-dir", site_.path(), "-access-log", accessLog_});
  ASSERT_TRUE(server.waitReady()) << server.log();
  EXPECT_TRUE(server.waitForLog("* Log degli accessi: " + accessLog_)) << server.log();
  struct stat info {};
  ASSERT_EQ(::stat(accessLog_.c_str(), &info), 0);
  // The umask of 022 set above is inherited by the server and takes write permission from group
  // and others.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  const std::map<std::string, std::string> paths = {
      {"static", "/x.txt"},   {"404", "/missing.txt"},       {"range", "/x.txt"},
      {"head", "/x.txt"},     {"lua-error", "/fail.lua"},    {"lua-status", "/created.lua"},
      {"cgi", "/folx/cgi-bin/hi.exe"}, {"cgi-broken", "/folx/cgi-bin/broken.exe"},
  };
  // Range 1-2 of hello and its line end gives el, so the line must say 2. The HEAD line has - for
  // the bytes, as no body is sent.
  const LoggedCase cases[] = {
      {"static", "GET", {"Referer: http://ref.example/\"q\"", "User-Agent: tester/1.0"}, 200, true},
      {"404", "GET", {}, 404, true},
      {"range", "GET", {"Range: bytes=1-2"}, 206, true},
      {"head", "HEAD", {}, 200, false},
      {"lua-error", "GET", {}, 500, true},
      {"lua-status", "GET", {}, 201, true},
      {"cgi", "GET", {}, 200, true},
      {"cgi-broken", "GET", {}, 500, true},
  };
  std::map<std::string, size_t> bodySizes;
  for (const LoggedCase& c : cases) {
    auto response = httpRequest(server.port(), c.method, paths.at(c.name) + "?case=" + c.name, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    bodySizes[c.name] = response.body.size();
  }
  // Refused by the server itself (no Host), and an answer the client broke off.
  std::string refused = rawExchange(server.port(), "GET /x.txt?case=no-host HTTP/1.1\r\n\r\n");
  ASSERT_EQ(refused.rfind("HTTP/1.1 400 ", 0), 0u) << refused;
  resetMidResponse(server.port(), "/big.bin?case=broken");

  // Two more for the request without Host and the one broken off.
  const size_t expected = std::size(cases) + 2;
  // Written while the server runs, about a second after the requests.
  std::vector<std::string> lines = waitForLines(accessLog_, expected);
  ASSERT_EQ(lines.size(), expected) << readFile(accessLog_);
  std::map<std::string, AccessLine> byCase;
  static const std::regex caseName(R"(case=([a-z0-9-]+))");
  static const std::regex time(R"(^\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}$)");
  for (const std::string& line : lines) {
    AccessLine fields;
    ASSERT_TRUE(parseAccessLine(line, fields)) << line;
    EXPECT_EQ(fields.client, "127.0.0.1") << line;
    EXPECT_TRUE(std::regex_match(fields.time, time)) << line;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fields.request, m, caseName)) << line;
    byCase[m[1]] = fields;
  }
  for (const LoggedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a line gets empty fields from operator[], which fail the comparisons instead
    // of ending the test.
    const AccessLine& line = byCase[c.name];
    EXPECT_EQ(line.request, c.method + " " + paths.at(c.name) + "?case=" + c.name + " HTTP/1.1");
    EXPECT_EQ(line.status, std::to_string(c.status));
    EXPECT_EQ(line.bytes, c.bodyCounted ? std::to_string(bodySizes[c.name]) : "-");
  }
  // The quotes sent by the client are written as \x22, so they cannot end the quoted field early.
  EXPECT_EQ(byCase["static"].referer, "http://ref.example/\\x22q\\x22");
  EXPECT_EQ(byCase["static"].userAgent, "tester/1.0");
  EXPECT_EQ(byCase["404"].referer, "-");
  EXPECT_EQ(byCase["404"].userAgent, "-");
  EXPECT_EQ(byCase["no-host"].request, "GET /x.txt?case=no-host HTTP/1.1");
  EXPECT_EQ(byCase["no-host"].status, "400");
  EXPECT_EQ(byCase["broken"].status, "200");
  // Fatal, because stoll would throw on -. The count must stay below 32 MiB: it shows what was
  // sent, not the file's size.
  ASSERT_NE(byCase["broken"].bytes, "-");
  EXPECT_LT(std::stoll(byCase["broken"].bytes), int64_t{32} << 20);

  // The console log is as it always was.
  std::string console = server.log();
  EXPECT_NE(console.find("[GET] /x.txt\n"), std::string::npos) << console;
  EXPECT_NE(console.find("[FILE] /x.txt\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("case="), std::string::npos) << console;

  // What is still held when the shutdown comes is written before the process ends.
  EXPECT_EQ(httpRequest(server.port(), "GET", "/x.txt?case=last").status, 200);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  lines = linesOf(readFile(accessLog_));
  ASSERT_EQ(lines.size(), expected + 1);
  EXPECT_NE(lines.back().find("\"GET /x.txt?case=last HTTP/1.1\" 200 6 "), std::string::npos) << lines.back();
}

TEST_F(OperationsServerTest, HttpsRequestsAndPlainHttpOnTheHttpsPortAreLogged) {
  TempDir work;
  ServerProcess server({"-https", "-dir", site_.path(), "-access-log", accessLog_}, work.path());
  ASSERT_TRUE(server.waitReady(30s)) << server.log();
  std::string port = std::to_string(server.port());
  // The version is asked for explicitly, as curl and the server could otherwise agree on HTTP/2
  // and change the logged request line.
  auto [rc, body] = curl({"-k", "--http1.1", "https://127.0.0.1:" + port + "/x.txt?over=tls"});
  EXPECT_EQ(body, "hello\n");
  std::string plain = rawExchange(server.port(), "GET /x.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_NE(plain.find("Client sent an HTTP request to an HTTPS server."), std::string::npos) << plain;

  std::vector<std::string> lines = waitForLines(accessLog_, 2);
  ASSERT_EQ(lines.size(), 2u) << readFile(accessLog_);
  AccessLine tls, refused;
  ASSERT_TRUE(parseAccessLine(lines[0], tls)) << lines[0];
  ASSERT_TRUE(parseAccessLine(lines[1], refused)) << lines[1];
  EXPECT_EQ(tls.request, "GET /x.txt?over=tls HTTP/1.1");
  EXPECT_EQ(tls.status + " " + tls.bytes, "200 6");
  // The server answers before reading a request line: there is none to show.
  EXPECT_EQ(refused.request, "-");
  // The message quoted above has 47 characters, so the body is one byte longer than that.
  EXPECT_EQ(refused.status + " " + refused.bytes, "400 48");
}

TEST_F(OperationsServerTest, GoaccessReadsTheAccessLog) {
  if (::access("/usr/bin/goaccess", X_OK) != 0) GTEST_SKIP() << "goaccess is missing: scripts/install-deps.sh test";
  ServerProcess server({"-dir", site_.path(), "-access-log", accessLog_});
  ASSERT_TRUE(server.waitReady()) << server.log();
  httpRequest(server.port(), "GET", "/x.txt?q=%22a%22", {"User-Agent: Mozilla/5.0 (X11; \"quoted\")"});
  httpRequest(server.port(), "HEAD", "/x.txt");
  httpRequest(server.port(), "GET", "/missing", {"Referer: http://ref.example/a?b=c"});
  httpRequest(server.port(), "GET", "/fail.lua");
  // Bytes that could upset a log reader: a lone quote, control characters and text that is not
  // valid UTF-8. Each request must still end up as one line that goaccess accepts.
  rawExchange(server.port(), "GARBAGE \"\x01\r\n\r\n");
  rawExchange(server.port(), "GET /\xc3\xa9\x7f HTTP/1.1\r\nHost: x\r\nUser-Agent: \xff\r\n\r\n");
  // Stopping writes out the lines still held, so the count needs no waiting.
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const size_t lines = linesOf(readFile(accessLog_)).size();
  ASSERT_EQ(lines, 6u) << readFile(accessLog_);

  std::string report = logs_.file("report.json");
  // COMBINED names the format to read, and leaving out the global configuration keeps settings of
  // this machine from changing it.
  std::string command = "goaccess '" + accessLog_ + "' --log-format=COMBINED --no-global-config -o '" + report +
                        "' >'" + logs_.file("goaccess.out") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(logs_.file("goaccess.out"));
  std::string json = readFile(report);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("valid_requests"\s*:\s*(\d+))re"))) << json.substr(0, 500);
  EXPECT_EQ(std::stoul(m[1]), lines);
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("failed_requests"\s*:\s*(\d+))re")));
  EXPECT_EQ(m[1], "0");
}

TEST_F(OperationsServerTest, EachReopenSignalRotatesTheAccessLogWhileRequestsRun) {
  ServerProcess server({"-dir", site_.path(), "-access-log", accessLog_});
  ASSERT_TRUE(server.waitReady()) << server.log();
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  std::thread client([&] {
    for (int n = 0; !stop.load(); ++n) {
      // An answer other than 200 ends the loop; done then stands still and the waits below run
      // into their limit.
      if (httpRequest(server.port(), "GET", "/x.txt?n=" + std::to_string(n)).status != 200) break;
      // Stored after the answer, so requests 0 to done - 1 have been answered.
      done.store(n + 1);
    }
  });
  // Requests go on meanwhile: before each rotation, and between the rename and the signal.
  const std::pair<int, std::string> rotations[] = {{SIGUSR1, ".1"}, {SIGHUP, ".2"}};
  int reopened = 0;
  for (const auto& [signal, suffix] : rotations) {
    int before = done.load();
    // Thirty requests since the last step give the current file lines of its own before it is
    // renamed.
    ASSERT_TRUE(eventually([&] { return done.load() >= before + 30; })) << server.log();
    // A rename does not touch an open descriptor, so the server goes on writing to the renamed
    // file until the signal makes it open the old path again.
    ASSERT_EQ(::rename(accessLog_.c_str(), (accessLog_ + suffix).c_str()), 0);
    before = done.load();
    ASSERT_TRUE(eventually([&] { return done.load() >= before + 5; }));
    ::kill(server.pid(), signal);
    ++reopened;
    // The messages are counted rather than looked for, since in the second round the first one is
    // already in the log.
    ASSERT_TRUE(eventually([&] { return countOf(server.log(), "* Log degli accessi riaperto: " + accessLog_) == reopened; }))
        << server.log();
    EXPECT_TRUE(server.running());
  }
  int before = done.load();
  ASSERT_TRUE(eventually([&] { return done.load() >= before + 30; }));
  stop.store(true);
  // The client finishes before the server is stopped, so no request is cut off by the shutdown.
  client.join();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(countOf(server.log(), "* Ricevuto segnale di spegnimento..."), 1) << server.log();

  // Every request has its line in exactly one file, and each file holds the requests of its own time.
  std::vector<int> seen;
  int lastOfEarlierFiles = -1;
  for (const std::string& file : {accessLog_ + ".1", accessLog_ + ".2", accessLog_}) {
    SCOPED_TRACE(file);
    std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(\?n=(\d+) )"))) << line;
      int n = std::stoi(m[1]);
      EXPECT_GT(n, lastOfEarlierFiles) << line;
      seen.push_back(n);
    }
    lastOfEarlierFiles = seen.back();
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(done.load()));
  // With equal sizes and seen[i] == i nothing is lost, doubled or out of order: without request
  // 41, index 41 would hold 42.
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
}

TEST_F(OperationsServerTest, ReopenSignalsNeverStopTheServer) {
  // Both signals end a process that does not handle them, so surviving shows that they are handled
  // even without a log.
  for (int signal : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(signal);
    ServerProcess server({"-dir", site_.path()});  // no access log: nothing to reopen
    ASSERT_TRUE(server.waitReady()) << server.log();
    ::kill(server.pid(), signal);
    ::kill(server.pid(), signal);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(server.running()) << server.log();
    EXPECT_EQ(httpRequest(server.port(), "GET", "/x.txt").body, "hello\n");
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(lastMessage(server.log()), "* Server spento. Arrivederci!");
  }
}

struct BindCase {
  std::string address;
  std::string connectTo;  // the loopback address of the bound family
  bool answersIpv4;
  bool answersIpv6;
};

TEST_F(OperationsServerTest, BindListensOnTheGivenAddressOnly) {
  // The IPv6 wildcard is expected to take IPv4 clients too, while the IPv4 wildcard takes IPv4
  // alone. Both are tried through the loopback address of their family.
  const BindCase cases[] = {
      {"127.0.0.1", "127.0.0.1", true, false},
      {"::1", "::1", false, true},
      {"0.0.0.0", "127.0.0.1", true, false},
      {"::", "::1", true, true},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.address);
    ServerProcess server({"-dir", site_.path(), "-bind", c.address, "-access-log", accessLog_});
    std::string port = std::to_string(server.port());
    ASSERT_TRUE(server.waitForLog("* Server avviato: http://localhost:" + port + "\n")) << server.log();
    // Tried on the bound family, because a probe fixed to IPv4 would fail for the IPv6 loopback.
    ASSERT_TRUE(eventually([&] { return accepts(c.connectTo, server.port()); })) << server.log();
    EXPECT_EQ(accepts("127.0.0.1", server.port()), c.answersIpv4);
    EXPECT_EQ(accepts("::1", server.port()), c.answersIpv6);

    std::string host = c.connectTo.find(':') != std::string::npos ? "[" + c.connectTo + "]" : c.connectTo;
    // -g stops curl from reading the brackets of an IPv6 address as a range of URLs.
    auto [rc, body] = curl({"-g", "http://" + host + ":" + port + "/addr.lua"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(body.rfind(host + ":", 0), 0u) << body;  // remote_addr: "[::1]:50312" on IPv6
    EXPECT_EQ(server.stop(SIGTERM), 0);
    std::string lastLine = linesOf(readFile(accessLog_)).back();
    EXPECT_EQ(lastLine.rfind(c.connectTo + " - - [", 0), 0u) << lastLine;
    ::unlink(accessLog_.c_str());
  }
}

TEST(OperationsE2E, VersionIsPrintedOnStandardOutput) {
  // Errors are thrown away here so that text holds standard output alone; runToExit below checks
  // that standard error stays empty.
  FILE* output = ::popen((std::string(BREVANT_BINARY) + " -version 2>/dev/null").c_str(), "r");
  ASSERT_NE(output, nullptr);
  std::string text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
  int status = ::pclose(output);
  // pclose returns a wait status, so a process ended by a signal is told apart from one that
  // exited with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "brevant 1.0.0\n");
  auto [exitStatus, stderrText] = runToExit({"-version"});
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(stderrText, "");
}

struct StartFailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string lastLine;  // "" to check only that it fails after the start line
};

TEST(OperationsE2E, UnusableAccessLogOrBindAddressEndsTheStart) {
  TempDir work;
  // One free port serves all cases, since each run ends before the next begins.
  std::string port = std::to_string(testing_support::freePort());
  // The address of the last case comes from a block reserved for documentation, so binding to it
  // fails.
  const StartFailureCase cases[] = {
      {"log folder missing",
       {"-port", port, "-access-log", work.file("none/access.log")},
       "* Impossibile aprire il log degli accessi: open " + work.file("none/access.log") +
           ": no such file or directory"},
      {"log is a folder",
       {"-port", port, "-access-log", work.path()},
       "* Impossibile aprire il log degli accessi: open " + work.path() + ": is a directory"},
      {"host name", {"-port", port, "-bind", "localhost"}, "* Indirizzo di ascolto non valido: localhost"},
      {"bad IPv4", {"-port", port, "-bind", "127.0.0.256"}, "* Indirizzo di ascolto non valido: 127.0.0.256"},
      {"with port", {"-port", port, "-bind", "127.0.0.1:80"}, "* Indirizzo di ascolto non valido: 127.0.0.1:80"},
      {"not on this machine",
       {"-port", port, "-bind", "192.0.2.1"},
       "! Errore server: listen tcp 192.0.2.1:" + port + ": bind: cannot assign requested address"},
  };
  for (const StartFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, log] = runToExit(c.args, work.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lastMessage(log), c.lastLine) << log;
    // A listen error comes after the start line; the other failures end the run before it. The
    // check goes both ways, so a start line for a bad option fails too.
    bool listened = c.lastLine.rfind("! Errore server", 0) == 0;
    EXPECT_EQ(log.find("* Server avviato") != std::string::npos, listened) << log;
  }
}

}  // namespace
