// End-to-end: the real server binary serving a fixture folder over real sockets. Covers the main
// paths a browser or curl takes, the bad-input cases, and what happens when a file changes under a
// running transfer (the connection ends, the server goes on, no descriptor is left behind).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class FilesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    dir_->write("index.html", "<h1>home</h1>\n");
    dir_->write("404.html", "<p>custom missing page</p>\n");
    dir_->write("notes.txt", "0123456789abcdefghij");
    dir_->write("list/a b.txt", "x");
    dir_->mkdir("list/img");
    dir_->write("data.db", "SQLite format 3");
    std::string big;
    big.reserve(3 << 20);
    for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
    big.resize(3 << 20);
    dir_->write("big.bin", big);
    bigContent_ = new std::string(std::move(big));
    server_ = new ServerProcess({"-dir", dir_->path()});
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete bigContent_;
    delete dir_;
  }
  int port() const { return server_->port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  static TempDir* dir_;
  static ServerProcess* server_;
  static std::string* bigContent_;
};

TempDir* FilesE2E::dir_ = nullptr;
ServerProcess* FilesE2E::server_ = nullptr;
std::string* FilesE2E::bigContent_ = nullptr;

struct E2ECase {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  int status;
  std::string body;  // "" with status 301/304/412 means no body
  std::vector<std::pair<std::string, std::string>> expectHeaders;
};

class FilesE2ERequests : public FilesE2E, public ::testing::WithParamInterface<E2ECase> {};

TEST_P(FilesE2ERequests, Answer) {
  const E2ECase& c = GetParam();
  HttpResponse res = httpRequest(port(), c.method, c.target, c.headers);
  EXPECT_EQ(res.status, c.status) << res.raw.substr(0, 500);
  EXPECT_EQ(res.body, c.body);
  for (const auto& [name, value] : c.expectHeaders) EXPECT_EQ(res.header(name), value) << name;
}

const std::string kLastModifiedNever = "Sun, 06 Nov 1994 08:49:37 GMT";
INSTANTIATE_TEST_SUITE_P(
    MainPaths, FilesE2ERequests,
    ::testing::Values(
        E2ECase{"Root", "GET", "/", {}, 200, "<h1>home</h1>\n", {{"Content-Type", "text/html; charset=utf-8"}}},
        E2ECase{"TextFile", "GET", "/notes.txt", {}, 200, "0123456789abcdefghij",
                {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "20"}, {"Accept-Ranges", "bytes"}}},
        E2ECase{"Head", "HEAD", "/notes.txt", {}, 200, "", {{"Content-Length", "20"}}},
        E2ECase{"IndexRedirect", "GET", "/index.html?x=1", {}, 301, "", {{"Location", "./?x=1"}}},
        E2ECase{"DirectoryRedirect", "GET", "/list", {}, 301, "", {{"Location", "list/"}}},
        E2ECase{"Listing", "GET", "/list/", {}, 200,
                "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
                "<a href=\"a%20b.txt\">a b.txt</a>\n<a href=\"img/\">img/</a>\n</pre>\n",
                {{"Content-Type", "text/html; charset=utf-8"}}},
        E2ECase{"MissingGetsCustomPage", "GET", "/nope/x.html", {}, 200, "<p>custom missing page</p>\n", {}},
        E2ECase{"SecretIsMissing", "GET", "/data.db", {}, 200, "<p>custom missing page</p>\n", {}},
        E2ECase{"EncodedSecretIsMissing", "GET", "/%2e/data%2edb", {}, 200, "<p>custom missing page</p>\n", {}},
        E2ECase{"SingleRange", "GET", "/notes.txt", {"Range: bytes=2-4"}, 206, "234",
                {{"Content-Range", "bytes 2-4/20"}, {"Content-Length", "3"}}},
        E2ECase{"RangeBeyondEnd", "GET", "/notes.txt", {"Range: bytes=50-"}, 416, "invalid range: failed to overlap\n",
                {{"Content-Range", "bytes */20"}}},
        E2ECase{"MalformedRange", "GET", "/notes.txt", {"Range: bytes=a-b"}, 416, "invalid range\n", {}},
        E2ECase{"NotModified", "GET", "/notes.txt", {"If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT"}, 304, "",
                {{"Content-Type", ""}}},
        E2ECase{"PreconditionFailed", "GET", "/notes.txt", {"If-Unmodified-Since: " + kLastModifiedNever}, 412, "", {}},
        E2ECase{"NoneMatchStarOnPost", "POST", "/notes.txt", {"If-None-Match: *"}, 412, "", {}},
        E2ECase{"EncodedDotDot", "GET", "/list/%2e%2e/notes.txt", {}, 400, "invalid URL path\n", {}},
        // On this system a backslash is part of a name, so the file is missing; but the custom page is then
        // refused, since the request's own URL holds a ".." element between backslashes.
        E2ECase{"BackslashDotDot", "GET", "/list\\..\\notes.txt", {}, 400, "invalid URL path\n", {}},
        E2ECase{"NulByte", "GET", "/notes.txt%00.html", {}, 200, "<p>custom missing page</p>\n", {}},
        E2ECase{"OverlongName", "GET", "/" + std::string(4000, 'n'), {}, 200, "<p>custom missing page</p>\n", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FilesE2E, LogsFileAndNotFoundLines) {
  httpRequest(port(), "GET", "/logged/missing.txt");
  EXPECT_TRUE(server_->waitForLog("[FILE] /logged/missing.txt\n")) << server_->log();
  EXPECT_TRUE(server_->waitForLog("[404] /logged/missing.txt\n")) << server_->log();
}

TEST_F(FilesE2E, LargeFileArrivesWholeWithCurl) {
  auto [status, body] = curl({url("/big.bin")});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body.size(), bigContent_->size());
  EXPECT_TRUE(body == *bigContent_);
}

TEST_F(FilesE2E, CurlRangesSingleAndMultipart) {
  auto [s1, single] = curl({"-r", "1000000-1000009", url("/big.bin")});
  EXPECT_EQ(single, bigContent_->substr(1000000, 10));
  auto [s2, multi] = curl({"-i", "-r", "0-3,2000000-2000003", url("/big.bin")});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(multi, m, std::regex("boundary=([0-9a-f]{60})\r\n"))) << multi.substr(0, 400);
  std::regex length("Content-Length: ([0-9]+)\r\n", std::regex::icase);
  std::smatch lm;
  ASSERT_TRUE(std::regex_search(multi, lm, length));
  size_t bodyStart = multi.find("\r\n\r\n") + 4;
  EXPECT_EQ(std::to_string(multi.size() - bodyStart), lm[1].str());
  EXPECT_NE(multi.find("Content-Range: bytes 0-3/" + std::to_string(bigContent_->size()) + "\r\n"), std::string::npos);
  EXPECT_NE(multi.find(bigContent_->substr(2000000, 4)), std::string::npos);
}

TEST_F(FilesE2E, ConditionalWithItsOwnLastModified) {
  HttpResponse first = httpRequest(port(), "GET", "/notes.txt");
  std::string lm = first.header("Last-Modified");
  ASSERT_FALSE(lm.empty());
  HttpResponse again = httpRequest(port(), "GET", "/notes.txt", {"If-Modified-Since: " + lm});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Last-Modified"), lm);
  HttpResponse ranged = httpRequest(port(), "GET", "/notes.txt", {"Range: bytes=0-0", "If-Range: " + lm});
  EXPECT_EQ(ranged.status, 206);
  HttpResponse tagged = httpRequest(port(), "GET", "/notes.txt", {"Range: bytes=0-0", "If-Range: \"v1\""});
  EXPECT_EQ(tagged.status, 200);
}

// Many requests of every kind, then the server holds as many descriptors as before.
TEST_F(FilesE2E, NoDescriptorLeaks) {
  auto requests = [&] {
    for (int i = 0; i < 20; ++i) {
      httpRequest(port(), "GET", "/notes.txt", {"Range: bytes=0-1,3-4"});
      httpRequest(port(), "GET", "/list/");
      httpRequest(port(), "GET", "/list");
      httpRequest(port(), "GET", "/missing");
      httpRequest(port(), "GET", "/data.db");
      httpRequest(port(), "GET", "/notes.txt", {"Range: bytes=99-"});
      httpRequest(port(), "GET", "/list/%2e%2e/notes.txt");
      httpRequest(port(), "HEAD", "/big.bin");
    }
  };
  // Warm up: the first requests open descriptors that live on, the MIME table's and those of the files
  // kept open for the next request.
  requests();
  std::this_thread::sleep_for(200ms);
  int before = openFdCount(server_->pid());
  requests();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(openFdCount(server_->pid()), before);
  EXPECT_TRUE(server_->running());
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 16 * 1024;  // a small window so that the server is still sending when the file shrinks
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or `limit` passes; returns what was read and whether it closed.
std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {out, true};
    out.append(buf, static_cast<size_t>(n));
  }
  return {out, false};
}

TEST_F(FilesE2E, FileShrinkingDuringTransferClosesTheConnection) {
  TempDir own;
  std::string path = dir_->write("shrinking.bin", std::string(40 << 20, 'z'));
  int fd = connectTo(port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /shrinking.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // Let the transfer start, then cut the file down under it.
  char head[4096];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ssize_t got = ::read(fd, head, sizeof head);
  ASSERT_GT(got, 0);
  ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
  auto [rest, closed] = readUntilClosed(fd, 20s);
  ::close(fd);
  EXPECT_TRUE(closed) << "the connection must end: the announced length can no longer be met";
  EXPECT_LT(static_cast<size_t>(got) + rest.size(), size_t{40} << 20);
  EXPECT_TRUE(server_->running());
  HttpResponse after = httpRequest(port(), "GET", "/notes.txt");
  EXPECT_EQ(after.status, 200);
  ::unlink(path.c_str());
}

TEST_F(FilesE2E, FileRemovedDuringTransferEndsCleanly) {
  std::string path = dir_->write("vanishing.bin", std::string(8 << 20, 'v'));
  int fd = connectTo(port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /vanishing.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ::unlink(path.c_str());  // the open descriptor keeps the content: the transfer completes
  auto [all, closed] = readUntilClosed(fd, 20s);
  ::close(fd);
  EXPECT_TRUE(closed);
  HttpResponse res = parseResponse(all);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), size_t{8} << 20);
}

TEST(FilesE2EDefaults, RelativeBaseHidesDatabaseAndKeyButNotCertificate) {
  // The defaults: the working directory served, key.pem and cert.pem beside the content.
  TempDir dir;
  dir.write("key.pem", "-----BEGIN PRIVATE KEY-----");
  dir.write("cert.pem", "-----BEGIN CERTIFICATE-----");
  dir.write("data.db-wal", "wal");
  dir.write("hello.txt", "hello");
  ServerProcess server({"-dir", "."}, dir.path());
  ASSERT_TRUE(server.waitReady()) << server.log();
  EXPECT_EQ(httpRequest(server.port(), "GET", "/hello.txt").body, "hello");
  EXPECT_EQ(httpRequest(server.port(), "GET", "/cert.pem").body, "-----BEGIN CERTIFICATE-----");
  for (const char* secret : {"/key.pem", "/data.db-wal", "/./key.pem", "//key.pem"}) {
    HttpResponse res = httpRequest(server.port(), "GET", secret);
    EXPECT_EQ(res.status, 404) << secret;
    EXPECT_EQ(res.body.find("BEGIN"), std::string::npos) << secret;
  }
}

}  // namespace
