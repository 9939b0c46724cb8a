// HTTP/2 through the real server binary over TLS (ALPN h2), with curl and nghttp as clients: every page
// type answers as it does over HTTP/1.1 (status, headers but the connection's own, body), informational
// replies reach the client, and a slow stream does not hold up a fast one on the same connection.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Starts the server with TLS on a temporary site and looks at its answers from outside, through
// curl, nghttp and headless Chromium. fetch runs curl with a version flag, and parseCurl turns the
// printed heads and body into an Answer. Where two protocols are compared, fixBoundary and
// comparable first take out what may differ between two equal answers. Other tests read curl's
// timing lines, nghttp's frame dump or the access log, which is polled because a line can arrive
// later than its answer. The browser test runs a server of its own on a copy of the example site.
struct Answer {
  std::vector<int> informational;
  // Stays 0 when no complete final head was found, so a failed run matches no expected status.
  int status = 0;
  std::string version;                          // "1.1", "2"
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// curl -i output: any 1xx heads, the final head, the body.
Answer parseCurl(const std::string& out) {
  Answer a;
  size_t pos = 0;
  while (true) {
    // A head ends at the first empty line. Output that stops before one, or after a 1xx head, is
    // returned with status 0.
    size_t end = out.find("\r\n\r\n", pos);
    if (end == std::string::npos) return a;
    std::istringstream head(out.substr(pos, end - pos));
    std::string line;
    std::getline(head, line);
    std::istringstream statusLine(line);
    std::string version;
    int code = 0;
    statusLine >> version >> code;
    pos = end + 4;
    if (code >= 100 && code < 200) {
      a.informational.push_back(code);
      continue;
    }
    a.status = code;
    // HTTP/1.1 becomes 1.1 and HTTP/2 becomes 2. Without a slash npos + 1 wraps to 0 and the whole
    // word stays.
    a.version = version.substr(version.find('/') + 1);
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // HTTP/2 carries names in lower case, HTTP/1.1 in any case, so they are folded before
      // comparing. The unsigned char parameter keeps tolower off negative values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      a.headers.emplace(name, value);
    }
    a.body = out.substr(pos);
    return a;
  }
}

// A multipart body's boundary is new for every response: it is replaced by a fixed word.
void fixBoundary(Answer& a) {
  auto type = a.headers.find("content-type");
  if (type == a.headers.end()) return;
  size_t at = type->second.find("boundary=");
  if (at == std::string::npos) return;
  // Takes everything after the nine characters of boundary=, so the boundary must be the last
  // parameter. The copy is needed before the header is overwritten.
  std::string boundary = type->second.substr(at + 9);
  type->second.replace(at + 9, std::string::npos, "BOUNDARY");
  for (size_t p = a.body.find(boundary); p != std::string::npos; p = a.body.find(boundary, p))
    a.body.replace(p, boundary.size(), "BOUNDARY");
}

// The fields that describe the resource, without those of the connection or the moment.
std::multimap<std::string, std::string> comparable(const Answer& a) {
  std::multimap<std::string, std::string> kept;
  for (const auto& [name, value] : a.headers) {
    // The date may move on between two fetches, and the other three describe the connection.
    // Content-Length is kept, so a length told over one protocol must be told over the other.
    if (name == "date" || name == "connection" || name == "keep-alive" || name == "transfer-encoding") continue;
    kept.emplace(name, value);
  }
  return kept;
}

class Http2E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.write("site/index.html", "<!DOCTYPE html><p>home</p>\n");
    site_.write("site/files/notes.txt", "some notes\n");
    std::string big;
    // The letters repeat every 26 bytes: byte 10 is k and byte 100 is w, since 100 % 26 is 22. A
    // range that starts one byte off gives different text.
    for (int i = 0; i < 40000; ++i) big += static_cast<char>('a' + i % 26);
    site_.write("site/files/big.txt", big);
    site_.write("site/files/data.json", "{\"a\": 1}\n");
    site_.write("site/guide.md", "# Guide\n\nSome *text*.\n");
    site_.write("site/scripts/hello.lua", "print(\"hello \", param(\"name\"))\n");
    site_.write("site/scripts/hints.lua", "set_header(\"Link\", \"</s.css>; rel=preload\")\nset_status(103)\nprint(\"after the hints\")\n");
    // os.clock measures processor time, so the script keeps a thread working for the whole wait
    // instead of sleeping.
    site_.write("site/scripts/slow.lua", "local t = os.clock()\nwhile os.clock() - t < 1.5 do end\nprint(\"slow\")\n");
    site_.write("site/scripts/page.lsp", "<p>before</p><?lua print(\"inside \", param(\"x\")) ?><p>after</p>\n");
    site_.write("site/folx/cgi-bin/show.exe",
                "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho \"method=$REQUEST_METHOD query=$QUERY_STRING "
                "length=$CONTENT_LENGTH\"\necho \"stdin=$(cat)\"\n",
                0755);
    // Both relative names are resolved in the working folder given as the second argument; the log
    // test later reads access.log from there.
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"-https", "-dir", "site", "-access-log", "access.log"}, site_.path());
    ASSERT_TRUE(server_->waitReady(30s)) << server_->log();
  }

  std::string url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + target;
  }

  Answer fetch(const std::string& version, const std::vector<std::string>& extra, const std::string& target) {
    std::vector<std::string> args = {"-k", "-i", version};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(target));
    auto [rc, out] = testing_support::curl(args);
    EXPECT_EQ(rc, 0) << target;
    return parseCurl(out);
  }

  // Declared before the server so that it is destroyed after it: members go in reverse order.
  TempDir site_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Http2E2E, EveryPageTypeAnswersAsOverHttp11) {
  struct Case {
    std::string name;
    std::vector<std::string> curlArgs;
    std::string target;
    int status;
  };
  // A date in 2100 is later than the file's, hence 304. Bytes 0-9,100-109 ask for two ranges,
  // hence a multipart body with a boundary of its own.
  const std::vector<Case> cases = {
      {"static file", {}, "/files/notes.txt", 200},
      {"home page", {}, "/", 200},
      {"conditional", {"-H", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}, "/files/notes.txt", 304},
      {"range", {"-H", "Range: bytes=10-99"}, "/files/big.txt", 206},
      {"multipart ranges", {"-H", "Range: bytes=0-9,100-109"}, "/files/big.txt", 206},
      {"large file", {}, "/files/big.txt", 200},
      {"listing", {}, "/files/", 200},
      {"not found", {}, "/missing.html", 404},
      {"markdown", {}, "/guide.md", 200},
      {"lua script", {}, "/scripts/hello.lua?name=Ada", 200},
      {"server page", {}, "/scripts/page.lsp?x=1", 200},
      {"cgi program", {}, "/folx/cgi-bin/show.exe?a=1", 200},
      {"post form to cgi", {"-d", "name=Ada&msg=hi"}, "/folx/cgi-bin/show.exe", 200},
      {"post form to a script", {"-d", "name=Bea"}, "/scripts/hello.lua", 200},
      {"head", {"-I"}, "/files/notes.txt", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer h1 = fetch("--http1.1", c.curlArgs, c.target);
    Answer h2 = fetch("--http2", c.curlArgs, c.target);
    fixBoundary(h1);
    fixBoundary(h2);
    // Shows that curl did not settle for the other version; otherwise the comparison would hold
    // HTTP/1.1 against itself and pass.
    EXPECT_EQ(h1.version, "1.1");
    EXPECT_EQ(h2.version, "2");
    EXPECT_EQ(h2.status, c.status);
    EXPECT_EQ(h2.status, h1.status);
    EXPECT_EQ(h2.body, h1.body);
    auto h1Fields = comparable(h1);
    auto h2Fields = comparable(h2);
    // A large body goes chunked over HTTP/1.1 and without a length over HTTP/2; either way none is told.
    EXPECT_EQ(h2Fields, h1Fields);
    for (const char* hop : {"connection", "keep-alive", "transfer-encoding", "upgrade"})
      EXPECT_EQ(h2.headers.count(hop), 0u) << hop;
  }
}

TEST_F(Http2E2E, TheAccessLogNamesTheProtocolVersion) {
  ASSERT_EQ(fetch("--http2", {}, "/files/notes.txt?over=h2").status, 200);
  ASSERT_EQ(fetch("--http1.1", {}, "/files/notes.txt?over=h1").status, 200);
  std::string log;
  // Waits at most 100 times 20 ms, two seconds, for the mark of the later request. A file that is
  // not there yet reads as empty.
  for (int i = 0; i < 100 && log.find("over=h1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(site_.path() + "/access.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The log writes HTTP/2.0 where curl says 2. The 11 is the body: ten characters of some notes
  // and the line end.
  EXPECT_NE(log.find("\"GET /files/notes.txt?over=h2 HTTP/2.0\" 200 11 "), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /files/notes.txt?over=h1 HTTP/1.1\" 200 11 "), std::string::npos) << log;
}

TEST_F(Http2E2E, InformationalRepliesGoOutBeforeTheFinalOne) {
  Answer h2 = fetch("--http2", {}, "/scripts/hints.lua");
  EXPECT_EQ(h2.informational, std::vector<int>{103});
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(h2.body, "after the hints");
  EXPECT_EQ(h2.body, fetch("--http1.1", {}, "/scripts/hints.lua").body);
}

TEST_F(Http2E2E, ASlowStreamDoesNotDelayAFastOneOnTheSameConnection) {
  // curl sends both requests on one HTTP/2 connection and prints each one's time.
  auto start = std::chrono::steady_clock::now();
  // Each URL needs its own -o, or the second body would be mixed into the lines that -w prints.
  auto [rc, out] = testing_support::curl({"-k", "--http2", "-o", "/dev/null", "-o", "/dev/null", "--parallel",
                                          "-w", "%{url_effective} %{time_total} %{http_version} %{num_connects}\\n",
                                          url("/scripts/slow.lua"), url("/files/notes.txt")});
  ASSERT_EQ(rc, 0) << out;
  std::istringstream lines(out);
  std::string line;
  std::map<std::string, double> seconds;
  int connections = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string u, version;
    double t = 0;
    int connects = 0;
    fields >> u >> t >> version >> connects;
    // num_connects counts the connections a transfer had to open. One transfer opens it and the
    // other reuses it, 1 + 0; two connections would give 2.
    connections += connects;
    EXPECT_EQ(version, "2") << line;
    seconds[u.substr(u.rfind('/'))] = t;
  }
  ASSERT_EQ(seconds.size(), 2u) << out;
  EXPECT_EQ(connections, 1) << out;
  // Slightly under the script's 1.5 seconds to allow for clock differences. A fast answer held up
  // by the script would take about as long, well over its own limit of 1.0.
  EXPECT_GE(seconds["/slow.lua"], 1.4);
  EXPECT_LT(seconds["/notes.txt"], 1.0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Http2E2E, NghttpShowsTheFramesOfOneConnection) {
  // Two streams multiplexed on one connection; the response head carries no connection-specific field.
  std::vector<std::string> args = {"nghttp", "-nv", url("/files/notes.txt"), url("/guide.md")};
  std::string command;
  for (const auto& a : args) command += "'" + a + "' ";
  FILE* p = ::popen((command + "2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("recv SETTINGS frame"), std::string::npos) << out;
  EXPECT_NE(out.find("(niv=3)"), std::string::npos) << out;
  EXPECT_NE(out.find("[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):128]"), std::string::npos) << out;
  EXPECT_EQ(out.find("connection:"), std::string::npos) << out;
  size_t answered = 0;
  for (size_t p = out.find(":status: 200"); p != std::string::npos; p = out.find(":status: 200", p + 1)) ++answered;
  EXPECT_EQ(answered, 2u) << out;
  EXPECT_NE(out.find("send GOAWAY frame"), std::string::npos) << out;
}

}  // namespace

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast keeps bytes of 128 and above from being sign-extended. 00 00 03 20 in hex gives 3 *
  // 256 + 32 = 800. The caller makes sure that four bytes are there.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A browser loads the example site's home page over HTTPS: it negotiates HTTP/2 for the page and its
// style sheet, and the screenshot it takes is the page, not an error or a blank window.
TEST(Http2Browser, ChromiumLoadsTheExampleSiteOverHttp2) {
  const char* chromium = "/usr/bin/chromium";
  if (::access(chromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  TempDir work;
  ASSERT_EQ(std::system(("cp -r " + std::string(BREVANT_SOURCE_DIR) + "/examples/site " + work.path() + "/site").c_str()), 0);
  ServerProcess server({"-https", "-dir", "site", "-access-log", "access.log"}, work.path());
  ASSERT_TRUE(server.waitReady(30s)) << server.log();

  TempDir profile;
  const std::string shot = work.path() + "/home.png";
  // timeout ends a hanging browser after two minutes with a non-zero status, which fails the check
  // on system below.
  std::string command = std::string("timeout 120 ") + chromium +
                        " --headless --no-sandbox --disable-gpu --disable-background-networking"
                        " --disable-component-update --disable-sync --no-first-run --ignore-certificate-errors"
                        " --window-size=800,600 --user-data-dir=" + profile.path() + " --screenshot=" + shot +
                        " https://127.0.0.1:" + std::to_string(server.port()) + "/ >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::string png = readAll(shot);
  // The PNG signature takes 8 bytes, the chunk's length and type 4 each, width and height 4 each:
  // with 24 bytes the reads below stay within the string.
  ASSERT_GT(png.size(), 24u);
  ASSERT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(bigEndian32(png, 16), 800u);  // IHDR width and height
  EXPECT_EQ(bigEndian32(png, 20), 600u);
  // A blank or one-colour window compresses to a few hundred bytes; the page's text does not.
  EXPECT_GT(png.size(), 8000u);

  std::string log;
  // The style sheet is asked for after the page that names it, so its line is the one to wait for.
  for (int i = 0; i < 100 && log.find("style.css") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = readAll(work.path() + "/access.log");
  }
  EXPECT_NE(log.find("\"GET / HTTP/2.0\" 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /files/style.css HTTP/2.0\" 200 "), std::string::npos) << log;
}

}  // namespace
