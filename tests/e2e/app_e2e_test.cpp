// End-to-end tests of the server core: the command line, the start-up lines, the shutdown on a
// signal, listener failures, HTTPS with and without generated certificates, and the request entry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <regex>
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

const std::string kNote = "\u2139\ufe0f  Nota: Certificato self-signed - browser mostrerà avviso";

// The messages of the log lines, each line checked for its "YYYY/MM/DD HH:MM:SS " prefix.
std::vector<std::string> messages(const std::string& log) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_search(line, prefix)) << "line without time prefix: " << line;
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
    pos = end + 1;
  }
  return out;
}

// `wanted` appear among the log messages in this order (other lines may stand between them).
testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& wanted) {
  std::vector<std::string> lines = messages(log);
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    if (at == lines.size()) return testing::AssertionFailure() << "missing or out of order: " << w << "\nlog:\n" << log;
    ++at;
  }
  return testing::AssertionSuccess();
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Binds and listens on every IPv4 interface at `port`, so that the server cannot listen there.
class PortBlocker {
 public:
  explicit PortBlocker(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortBlocker() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  std::string firstLine;  // "" when the usage listing comes alone
};

TEST(CoreE2E, CommandLineHelpAndErrorsEndBeforeAnythingIsLogged) {
  const CommandLineCase cases[] = {
      {{"-h"}, 0, ""},
      {{"--help=1"}, 0, ""},
      {{"-Port", "8080"}, 2, "flag provided but not defined: -Port"},
      {{"-read-timeout", "abc"}, 2, "invalid value \"abc\" for flag -read-timeout: parse error"},
      {{"-https=maybe"}, 2, "invalid boolean value \"maybe\" for -https: parse error"},
      {{"-dir", ".", "-port"}, 2, "flag needs an argument: -port"},
  };
  const std::string usageStart = std::string("Usage of ") + BREVANT_BINARY + ":\n  -access-log string\n";
  const std::string usageEnd = "  -write-timeout int\n    \tTimeout scrittura (secondi) (default 30)\n";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.front());
    auto [status, output] = runToExit(tc.args);
    EXPECT_EQ(status, tc.status);
    std::string expectedStart = tc.firstLine.empty() ? usageStart : tc.firstLine + "\n" + usageStart;
    EXPECT_EQ(output.substr(0, expectedStart.size()), expectedStart);
    ASSERT_GE(output.size(), usageEnd.size());
    EXPECT_EQ(output.substr(output.size() - usageEnd.size()), usageEnd);
    EXPECT_EQ(output.find("**"), std::string::npos) << "logged before parsing";
  }
}

class CoreServerTest : public testing::Test {
 protected:
  void SetUp() override {
    site_.write("index.html", "<p>hello</p>\n");
    site_.write("sub/page.html", "<p>page</p>\n");
    site_.write("folx/cgi-bin/hi.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nhi'\n", 0755);
  }
  std::string port(const ServerProcess& s) const { return std::to_string(s.port()); }

  TempDir site_;
};

TEST_F(CoreServerTest, StartsWithItsLinesInOrderAndStopsOnEachSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ServerProcess server({"-dir", site_.path()});
    ASSERT_TRUE(server.waitReady()) << server.log();
    EXPECT_TRUE(inOrder(server.log(), {
                                          "** Brevant Web Server by Tavrin v#1.0.0",
                                          "* Directory: " + site_.path(),
                                          "* Modalità HTTP",
                                          "* Porta: " + port(server) + " (personalizzata)",
                                          "* Server avviato: http://localhost:" + port(server),
                                      }));
    EXPECT_EQ(messages(server.log()).front(), "** Brevant Web Server by Tavrin v#1.0.0");
    EXPECT_EQ(httpRequest(server.port(), "GET", "/").body, "<p>hello</p>\n");

    EXPECT_EQ(server.stop(sig), 0);
    std::vector<std::string> lines = messages(server.log());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "* Ricevuto segnale di spegnimento...");
    EXPECT_EQ(lines.back(), "* Server spento. Arrivederci!");
  }
}

TEST_F(CoreServerTest, ConnectionsMadeWhileTheServerStartsAreAnswered) {
  // The loops begin to wait for connections a moment after the port takes them: a request sent on
  // the first connection the port takes, and the next ones, are answered without another client coming.
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int round = 0; round < 4; ++round) {
    ServerProcess server({"-dir", site_.path()});
    std::unique_ptr<testing_support::RawConnection> first;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      first = std::make_unique<testing_support::RawConnection>(server.port());
      if (first->open()) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(first && first->open()) << server.log();
    ASSERT_TRUE(first->send(request));
    EXPECT_EQ(testing_support::parseResponse(first->receive(5s)).status, 200) << "round " << round;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(testing_support::parseResponse(rawExchange(server.port(), request, 5s)).status, 200)
          << "round " << round << ", request " << i;
    }
  }
}

TEST_F(CoreServerTest, RequestsAreLoggedAsReceivedAndServedUnderTheCleanedPath) {
  ServerProcess server({"-dir", site_.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();

  // The log shows the decoded path as sent; the handler gets the cleaned one.
  auto response = httpRequest(server.port(), "GET", "/x/../folx/cgi-bin/%68i.exe?q=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hi");
  EXPECT_TRUE(inOrder(server.log(), {"[GET] /x/../folx/cgi-bin/hi.exe", "[CGI] /folx/cgi-bin/hi.exe"}));
  // A ".." that cleaning removes from a CGI path leaves a path for the file handler.
  httpRequest(server.port(), "GET", "/folx/cgi-bin/../hi.exe");
  EXPECT_TRUE(server.waitForLog("[FILE] /folx/hi.exe\n")) << server.log();
  EXPECT_TRUE(inOrder(server.log(), {"[GET] /folx/cgi-bin/../hi.exe", "[FILE] /folx/hi.exe"}));

  // Answered by the server itself: no request line reaches the log.
  auto options = testing_support::parseResponse(
      rawExchange(server.port(), "OPTIONS * HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(httpRequest(server.port(), "GET", "/sub/page.html").status, 200);  // a later request is logged
  EXPECT_TRUE(server.waitForLog("[GET] /sub/page.html\n"));
  EXPECT_EQ(server.log().find("OPTIONS"), std::string::npos) << server.log();
}

TEST_F(CoreServerTest, AnOversizedPostClosesTheConnectionAfterTheResponse) {
  site_.write("folx/cgi-bin/echo.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\ncat\n", 0755);
  ServerProcess server({"-dir", site_.path(), "-max-upload", "0"});
  ASSERT_TRUE(server.waitReady()) << server.log();
  // Two requests on one connection: the second must never be read once the first body overflowed.
  std::string raw = rawExchange(server.port(),
                                "POST /folx/cgi-bin/echo.exe HTTP/1.1\r\nHost: localhost\r\n"
                                "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"
                                "GET /sub/page.html HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                5s);
  std::string rest;
  auto first = testing_support::parseResponse(raw, false, &rest);
  EXPECT_EQ(first.header("Connection"), "close") << raw;
  EXPECT_EQ(first.body.find("hello"), std::string::npos) << raw;  // nothing past the limit reached the program
  EXPECT_EQ(rest, "") << "the connection served another request";

  // PATCH keeps its body unlimited and the connection open.
  raw = rawExchange(server.port(),
                    "PATCH /sub/page.html HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello"
                    "GET /sub/page.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                    5s);
  auto patch = testing_support::parseResponse(raw, false, &rest);
  EXPECT_NE(patch.header("Connection"), "close") << raw;
  EXPECT_EQ(testing_support::parseResponse(rest).body, "<p>page</p>\n") << raw;
}

TEST_F(CoreServerTest, ASecondSignalDuringTheShutdownIsSwallowed) {
  site_.write("folslow/cgi-bin/slow.exe", "#!/bin/sh\nsleep 2\nprintf 'Content-Type: text/plain\\n\\ndone'\n", 0755);
  ServerProcess server({"-dir", site_.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();
  auto pending = std::async(std::launch::async, [&] {
    return httpRequest(server.port(), "GET", "/folslow/cgi-bin/slow.exe");
  });
  ASSERT_TRUE(server.waitForLog("[CGI] /folslow/cgi-bin/slow.exe\n")) << server.log();

  ::kill(server.pid(), SIGTERM);
  ASSERT_TRUE(server.waitForLog("* Ricevuto segnale di spegnimento...")) << server.log();
  ::kill(server.pid(), SIGINT);
  ::kill(server.pid(), SIGTERM);
  EXPECT_TRUE(server.running());

  auto response = pending.get();  // the running request finishes normally
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "done");
  EXPECT_EQ(server.waitExit(), 0);
  std::string log = server.log();
  EXPECT_EQ(countOf(log, "* Ricevuto segnale di spegnimento..."), 1) << log;
  EXPECT_EQ(countOf(log, "* Server spento. Arrivederci!"), 1) << log;
  EXPECT_EQ(log.find("! Errore shutdown"), std::string::npos) << log;
}

TEST_F(CoreServerTest, ARequestOutlivingTheShutdownDeadlineIsCutOff) {
  site_.write("folslow/cgi-bin/stuck.exe", "#!/bin/sh\nsleep 30\n", 0755);
  ServerProcess server({"-dir", site_.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();
  auto pending = std::async(std::launch::async, [&] {
    return rawExchange(server.port(), "GET /folslow/cgi-bin/stuck.exe HTTP/1.1\r\nHost: localhost\r\n\r\n", 20s);
  });
  ASSERT_TRUE(server.waitForLog("[CGI] /folslow/cgi-bin/stuck.exe\n")) << server.log();

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(inOrder(server.log(), {"* Ricevuto segnale di spegnimento...",
                                     "! Errore shutdown: context deadline exceeded", "* Server spento. Arrivederci!"}));
  pending.get();
}

// Connects, asks for `target` and resets the connection once the first bytes of the answer arrived.
void resetMidResponse(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    ::recv(fd, buffer, sizeof buffer, 0);
    linger hard{1, 0};  // close with a reset, not a FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
}

TEST_F(CoreServerTest, ClientsThatResetInTheMiddleOfAResponseDoNotEndTheServer) {
  site_.write("big.bin", std::string(32 << 20, 'x'));
  ServerProcess server({"-dir", site_.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();
  for (int i = 0; i < 5; ++i) {
    resetMidResponse(server.port(), "/big.bin");
    std::this_thread::sleep_for(100ms);  // let the server hit the broken connection
  }
  EXPECT_TRUE(server.running()) << server.log();
  EXPECT_EQ(httpRequest(server.port(), "GET", "/sub/page.html").body, "<p>page</p>\n");
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(CoreServerTest, APortInUseFailsAfterTheStartLine) {
  int port = testing_support::freePort();
  PortBlocker blocker(port);
  ASSERT_TRUE(blocker.ok());
  auto [status, log] = runToExit({"-port", std::to_string(port), "-dir", site_.path()});
  EXPECT_EQ(status, 1);
  std::vector<std::string> lines = messages(log);
  ASSERT_GE(lines.size(), 2u) << log;
  EXPECT_EQ(lines[lines.size() - 2], "* Server avviato: http://localhost:" + std::to_string(port));
  EXPECT_EQ(lines.back().rfind("! Errore server: ", 0), 0u) << log;
}

struct MissingFileCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> files;  // created in the working folder
  std::vector<std::string> wantLines;
};

TEST(CoreE2E, HttpsWithoutAutoCertNeedsBothFiles) {
  const MissingFileCase cases[] = {
      {"no files, default port",
       {"-https", "-auto-cert=false"},
       {},
       {"* Modalità HTTPS", "* Porta: 443 (default)", "* Certificato non trovato: cert.pem"}},
      {"certificate only",
       {"-https", "-auto-cert=false", "-port", "0"},
       {"cert.pem"},
       {"* Porta: 0 (personalizzata)", "* Chiave non trovata: key.pem"}},
      {"custom paths",
       {"-https", "-auto-cert=false", "-port", "0", "-cert", "c/x.pem", "-key", "k.pem"},
       {"cert.pem", "key.pem"},
       {"* Certificato non trovato: c/x.pem"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir work;
    for (const auto& f : tc.files) work.write(f, "");
    auto [status, log] = runToExit(tc.args, work.path());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(inOrder(log, tc.wantLines));
    EXPECT_EQ(messages(log).back(), tc.wantLines.back());
    EXPECT_EQ(log.find("Server avviato"), std::string::npos) << log;
  }
}

TEST(CoreE2E, HttpsGeneratesItsCertificateOnceAndServesWithIt) {
  TempDir work;
  work.write("site/index.html", "<p>secure</p>\n");
  {
    ServerProcess server({"-https", "-dir", "site"}, work.path());
    ASSERT_TRUE(server.waitReady(30s)) << server.log();
    std::string p = std::to_string(server.port());
    EXPECT_TRUE(inOrder(server.log(), {"* Modalità HTTPS", "* Porta: " + p + " (personalizzata)",
                                       "🔧 Generazione certificati self-signed...",
                                       "✅ Certificati generati: cert.pem, key.pem", kNote, "* Certificato: cert.pem",
                                       "* Chiave: key.pem", "* Server avviato: https://localhost:" + p}));
    EXPECT_EQ(readFile(work.file("cert.pem")).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(readFile(work.file("key.pem")).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);

    auto [rc, body] = curl({"-k", "https://127.0.0.1:" + p + "/"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(body, "<p>secure</p>\n");
    // The certificate is valid for the name localhost when trusted as it is.
    auto [rcTrusted, bodyTrusted] = curl({"--cacert", work.file("cert.pem"), "https://localhost:" + p + "/"});
    EXPECT_EQ(rcTrusted, 0);
    EXPECT_EQ(bodyTrusted, "<p>secure</p>\n");
    EXPECT_EQ(server.stop(), 0);
  }
  std::string certBefore = readFile(work.file("cert.pem"));
  ServerProcess again({"-https", "-dir", "site"}, work.path());
  ASSERT_TRUE(again.waitReady()) << again.log();
  EXPECT_TRUE(inOrder(again.log(), {"✅ Certificati esistenti caricati", "* Certificato: cert.pem"}));
  EXPECT_EQ(again.log().find("Generazione"), std::string::npos);
  EXPECT_EQ(readFile(work.file("cert.pem")), certBefore);
}

TEST(CoreE2E, ASignalDuringCertificateGenerationStillShutsDownCleanly) {
  TempDir work;
  ServerProcess server({"-https", "-dir", "."}, work.path());
  ASSERT_TRUE(server.waitForLog("🔧 Generazione certificati self-signed...", 10s)) << server.log();
  // Most often the key is still being made; either way nothing may hang or fail.
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  std::vector<std::string> lines = messages(server.log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "* Ricevuto segnale di spegnimento...");
  EXPECT_EQ(lines.back(), "* Server spento. Arrivederci!");
}

TEST(CoreE2E, HttpsWithFilesThatHoldNoPemFailsAfterTheStartLine) {
  TempDir work;
  work.write("cert.pem", "not a certificate\n");
  work.write("key.pem", "not a key\n");
  int port = testing_support::freePort();
  auto [status, log] = runToExit({"-https", "-port", std::to_string(port)}, work.path());
  EXPECT_EQ(status, 1);
  std::vector<std::string> lines = messages(log);
  ASSERT_GE(lines.size(), 2u) << log;
  EXPECT_TRUE(inOrder(log, {"✅ Certificati esistenti caricati", "* Certificato: cert.pem", "* Chiave: key.pem"}));
  EXPECT_EQ(lines[lines.size() - 2], "* Server avviato: https://localhost:" + std::to_string(port));
  EXPECT_EQ(lines.back().rfind("! Errore server: ", 0), 0u) << log;
  EXPECT_EQ(readFile(work.file("cert.pem")), "not a certificate\n");
}

TEST(CoreE2E, CertificateGenerationFailureIsFatal) {
  TempDir work;
  auto [status, log] = runToExit({"-https", "-port", "0", "-cert", "nowhere/cert.pem"}, work.path());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(messages(log).back(),
            "❌ Errore creazione file certificato: open nowhere/cert.pem: no such file or directory");
  EXPECT_EQ(readFile(work.file("key.pem")), "");
}

}  // namespace
