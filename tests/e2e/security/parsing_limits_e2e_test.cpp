// End-to-end: what a client can make the server do with a request within the size limits. A head of a
// hundred thousand header names once held its event loop for half a minute (every name was looked up
// by a scan); a Range header of 250,000 parts turned a 1 MB request into a 36 MB answer; control
// characters in a path were written raw into the log, forging lines and driving the terminal; and
// TLS 1.2 accepted suites without forward secrecy and CBC suites.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- helpers ---------------------------------------------------------------------------------------

// A keep-alive connection with one request answered, so that the server holds it idle.
struct IdleConnection {
  RawConnection connection;
  explicit IdleConnection(int port) : connection(port) {
    connection.send("GET /page.html HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(connection.receiveResponse(5s).status, 200);
  }
};

// The output of a shell command (standard output and error).
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// ---- the fixture -----------------------------------------------------------------------------------

constexpr size_t kFileSize = 1 << 20;

class ParsingLimitsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TempDir();
    site_->write("page.html", "<h1>home</h1>\n");
    std::string file(kFileSize, 'x');
    site_->write("big.bin", file);
    server_ = new ServerProcess({"-dir", site_->path()});
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete site_;
  }
  static int port() { return server_->port(); }

  static TempDir* site_;
  static ServerProcess* server_;
};

TempDir* ParsingLimitsE2E::site_ = nullptr;
ServerProcess* ParsingLimitsE2E::server_ = nullptr;

// ---- many header names -----------------------------------------------------------------------------

// A head just under the 1 MiB limit made of 131,000 distinct empty fields ("a0b1:"), each name new.
std::string headOfDistinctNames() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string head = "GET /page.html HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 131000; ++i) {
    int n = i;
    for (int d = 0; d < 4; ++d, n /= 36) head.push_back(kDigits[n % 36]);
    head += ":\r\n";
  }
  return head + "\r\n";
}

// With a scan per added name this head took 30 s, and every connection of its event loop (idle
// keep-alive ones and new ones) waited with it.
TEST_F(ParsingLimitsE2E, AHeadOfManyDistinctNamesStallsNobody) {
  const std::string head = headOfDistinctNames();
  ASSERT_LT(head.size(), size_t{1} << 20);
  // Connections are spread over the event loops in turn: some of these share the big head's loop.
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<IdleConnection>(port()));

  RawConnection big(port());
  ASSERT_TRUE(big.send(head));
  const auto sent = Clock::now();
  for (auto& c : idle) ASSERT_TRUE(c->connection.send("GET /page.html HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (size_t i = 0; i < idle.size(); ++i)
    EXPECT_EQ(idle[i]->connection.receiveResponse(2s).status, 200) << "keep-alive connection " << i;
  HttpResponse fresh = httpRequest(port(), "GET", "/page.html");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_LT(Clock::now() - sent, 3s) << "the other connections waited for the big head";

  // Milliseconds on a plain build; the bound leaves room for a sanitized one on a busy machine and still
  // catches the old 30 s.
  HttpResponse answer = big.receiveResponse(10s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<h1>home</h1>\n");
}

// ---- byte ranges -----------------------------------------------------------------------------------

std::string rangeOfParts(size_t count) {
  std::string range = "bytes=";
  for (size_t i = 0; i < count; ++i) range += i == 0 ? "0-0" : ",0-0";
  return range;
}

// A Range header of more than 200 parts is ignored: the file goes out once, whole, with 200.
TEST_F(ParsingLimitsE2E, RangeHeadersOfMoreThanTwoHundredPartsAreIgnored) {
  struct Case {
    size_t parts;
    int status;
  };
  const Case cases[] = {{2, 206}, {200, 206}, {201, 200}, {250000, 200}};
  for (const Case& c : cases) {
    std::string range = rangeOfParts(c.parts);
    std::string raw = rawExchange(
        port(), "GET /big.bin HTTP/1.1\r\nHost: a\r\nConnection: close\r\nRange: " + range + "\r\n\r\n", 20s);
    HttpResponse r = parseResponse(raw);
    EXPECT_EQ(r.status, c.status) << c.parts << " parts";
    if (c.status == 200) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(kFileSize)) << c.parts << " parts";
      EXPECT_EQ(r.body.size(), kFileSize) << c.parts << " parts";
    } else {
      EXPECT_EQ(r.header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u) << c.parts << " parts";
      EXPECT_LT(r.body.size(), c.parts * 200) << c.parts << " parts";
    }
  }
}

// ---- the log ---------------------------------------------------------------------------------------

// Every control character of a request path reaches the log escaped: each logged text stays on its
// own line with its date, and no escape sequence reaches the terminal.
TEST_F(ParsingLimitsE2E, ControlCharactersInPathsAreLoggedEscaped) {
  struct Case {
    std::string target;
    std::string logged;  // the path as its "[GET] " line shows it
  };
  const Case cases[] = {
      {"/x%0d%0a2026/12/16%2009:00:00%20[GET]%20/forged%1b[31m",
       "/x\\r\\n2026/12/16 09:00:00 [GET] /forged\\x1b[31m"},
      {"/lf%0aonly", "/lf\\nonly"},
      {"/nul%00here", "/nul\\x00here"},
      {"/tab%09bell%07del%7f", "/tab\\tbell\\x07del\\x7f"},
      {"/nel%c2%85csi%c2%9b", "/nel\\u0085csi\\u009b"},
      {"/line%e2%80%a8para%e2%80%a9", "/line\\u2028para\\u2029"},
      {"/kept%22quote%5cback%c3%a8%e2%9c%85", "/kept\"quote\\back\xC3\xA8\xE2\x9C\x85"},
  };
  for (const Case& c : cases) {
    HttpResponse r = httpRequest(port(), "GET", c.target);
    EXPECT_EQ(r.status, 404) << c.target;
    EXPECT_TRUE(server_->waitForLog("[GET] " + c.logged + "\n", 5s)) << c.target << "\n" << server_->log();
  }
  // Nothing but the line ends is a control character, and every line begins with its date.
  const std::string log = server_->log();
  static const std::regex dated(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, dated)) << line;
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << line;
    EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    start = end + 1;
  }
  EXPECT_EQ(log.find("\n2026/12/16 09:00:00 [GET] /forged"), std::string::npos) << log;
}

// ---- TLS suites ------------------------------------------------------------------------------------

// A server on a certificate of the given key type ("rsa:2048" or "ec"), made with the openssl command.
struct TlsServer {
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  explicit TlsServer(const std::string& keyType) {
    dir.write("site/index.html", "<p>secure</p>\n");
    std::string options = keyType == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" : "-newkey " + keyType;
    std::string command = "openssl req -x509 " + options + " -nodes -days 1 -subj /CN=localhost -keyout " +
                          dir.file("key.pem") + " -out " + dir.file("cert.pem") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"-https", "-dir", "site", "-cert", "cert.pem", "-key", "key.pem"}, dir.path());
    EXPECT_TRUE(server->waitReady()) << server->log();
  }
};

// The suite a handshake agreed on ("ECDHE-RSA-AES128-GCM-SHA256"), or "(NONE)" when it failed.
std::string negotiatedSuite(int port, const std::string& clientOptions) {
  std::string out = commandOutput("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                                  clientOptions + " </dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Cipher is (\S+))"))) return "(NONE)";
  return m[1];
}

// TLS 1.2 takes only an ephemeral key exchange with an AEAD cipher; TLS 1.3 takes its usual suites;
// TLS 1.0 and 1.1 are refused.
TEST(ParsingLimitsE2ETls, OnlyForwardSecretAeadSuitesAreAccepted) {
  TlsServer rsa("rsa:2048");
  TlsServer ec("ec");
  struct Case {
    TlsServer* server;
    std::string client;
    bool accepted;
  };
  const Case cases[] = {
      {&rsa, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {&rsa, "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
      {&rsa, "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {&ec, "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {&ec, "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {&ec, "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {&rsa, "-tls1_3", true},
      {&ec, "-tls1_3", true},
      // Static RSA key exchange: no forward secrecy.
      {&rsa, "-tls1_2 -cipher AES128-SHA", false},
      {&rsa, "-tls1_2 -cipher AES128-GCM-SHA256", false},
      {&rsa, "-tls1_2 -cipher AES256-GCM-SHA384", false},
      {&rsa, "-tls1_2 -cipher AES256-SHA256", false},
      // CBC, even with an ephemeral key exchange.
      {&rsa, "-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
      {&rsa, "-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
      {&ec, "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256", false},
      {&ec, "-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA", false},
      // Finite-field Diffie-Hellman is not offered either.
      {&rsa, "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
      // Old protocol versions, offered with every suite the client has.
      {&rsa, "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {&rsa, "-tls1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const Case& c : cases) {
    std::string suite = negotiatedSuite(c.server->server->port(), c.client);
    if (c.accepted) EXPECT_NE(suite, "(NONE)") << c.client;
    else EXPECT_EQ(suite, "(NONE)") << c.client;
  }
  // The refusals were the server's: it logged each failed handshake.
  EXPECT_NE(rsa.server->log().find("no shared cipher"), std::string::npos) << rsa.server->log();
  EXPECT_NE(ec.server->log().find("no shared cipher"), std::string::npos) << ec.server->log();
  // A client of the accepted suites is served.
  auto [rc, body] = curl({"-k", "--tlsv1.2", "--tls-max", "1.2", "https://127.0.0.1:" +
                                                                    std::to_string(rsa.server->port()) + "/"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(body, "<p>secure</p>\n");
}

}  // namespace
