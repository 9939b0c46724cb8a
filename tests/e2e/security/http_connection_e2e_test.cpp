// End-to-end: what a client can make a connection do. Hundreds of requests that announced a body and
// sent none once held a thread each until the read deadline, so that fresh requests waited, and so did
// clients that asked for a large file and read none of it, until the write deadline; a CGI
// program ran on for half a minute after its client had left during the body; the authority of an
// absolute target reached scripts unchecked; an HTTP/1.0 request with chunked framing kept its
// connection; and scripts and programs could put control bytes, their own framing and a 101 on the
// wire.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int threadCount(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// Many connections at once need more descriptors than a test usually may open.
void allowManyDescriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

template <typename Predicate>
bool becomesTrue(Predicate done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The responses in `raw`, counted by their status lines.
int responseCount(const std::string& raw) {
  int count = 0;
  for (size_t at = raw.find("HTTP/1."); at != std::string::npos; at = raw.find("HTTP/1.", at + 1)) ++count;
  return count;
}

class HttpConnectionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.write("home.html", "<p>home</p>\n");
    site_.write("form.lua", "print(#param('name'))");
    site_.write("host.lua", "print(get_request().host)");
    site_.write("folx/cgi-bin/count.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nwc -c\n", 0755);
    // Runs long and says who it is: its process id goes to a file named by the query.
    site_.write("folx/cgi-bin/long.exe", "#!/bin/sh\necho $$ > \"$FOLIUM_ROOT/$QUERY_STRING.pid\"\nexec sleep 30\n",
                0755);
  }

  void start(std::vector<std::string> args = {}) {
    args.push_back("-dir");
    args.push_back(site_.path());
    server_ = std::make_unique<ServerProcess>(args);
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }

  // For clients that read nothing: starts the server with a long write time-out, answers one request
  // and returns the threads it runs then.
  int startCountingThreads() {
    allowManyDescriptors();
    start({"-write-timeout", "60"});
    EXPECT_EQ(httpRequest(server_->port(), "GET", "/home.html").status, 200);
    std::this_thread::sleep_for(200ms);
    return threadCount(server_->pid());
  }

  // With `clients` connections not reading, the server runs no more threads than `before` (and a few)
  // and answers a fresh request at once. A thread the server started while a loop's thread ran long (a
  // script slowed down by a sanitizer) ends after a few idle seconds; one waiting for a client would
  // wait for the write time-out.
  void expectUnhindered(int before, size_t clients) {
    std::this_thread::sleep_for(1s);
    int during = 0;
    bool settled = becomesTrue([&] { return (during = threadCount(server_->pid())) <= before + 4; }, 12s);
    EXPECT_TRUE(settled) << during << " threads with " << clients << " clients not reading, " << before << " before";
    auto asked = Clock::now();
    EXPECT_EQ(httpRequest(server_->port(), "GET", "/home.html").body, "<p>home</p>\n");
    EXPECT_LT(Clock::now() - asked, 2s);
  }

  TempDir site_;
  std::unique_ptr<ServerProcess> server_;
};

// Every way a handler or the server itself reads a body: the head with the first bytes, the rest of
// the body, and a piece of the answer once the rest came.
struct AnnouncedBody {
  std::string start;
  std::string rest;
  std::string answerPart;
};

const std::vector<AnnouncedBody>& announcedBodies() {
  static const std::string b1000(1000, 'b');
  static const std::vector<AnnouncedBody> bodies = {
      // drained after a file answer
      {"POST /home.html HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", b1000, "<p>home</p>"},
      {"GET /home.html HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nsome", b1000.substr(4), "<p>home</p>"},
      {"POST /home.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "cde\r\n0\r\n\r\n",
       "<p>home</p>"},
      // read by a script's form, by a program's standard input, and after "100 Continue"
      {"POST /form.lua HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 1000\r\n\r\nname=",
       std::string(995, 'n'), "\r\n\r\n995"},
      {"POST /folx/cgi-bin/count.exe HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", b1000, "\r\n\r\n1000\n"},
      {"POST /folx/cgi-bin/count.exe HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
       b1000, "\r\n\r\n1000\n"},
      // answered by the server itself
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", b1000, "Content-Length: 0\r\n"},
  };
  return bodies;
}

bool waitsForContinue(const AnnouncedBody& body) { return body.start.find("100-continue") != std::string::npos; }

// Each of them many times over, announced and never sent.
TEST_F(HttpConnectionE2E, SilentBodiesHoldNoThreadAndOthersAreAnsweredAtOnce) {
  allowManyDescriptors();
  start({"-read-timeout", "60"});
  EXPECT_EQ(httpRequest(server_->port(), "GET", "/home.html").status, 200);
  std::this_thread::sleep_for(200ms);
  const int before = threadCount(server_->pid());
  ASSERT_GT(before, 0);

  constexpr int kEach = 80;
  std::vector<std::unique_ptr<RawConnection>> silent;
  RawConnection* waitingForContinue = nullptr;
  for (const AnnouncedBody& body : announcedBodies()) {
    for (int i = 0; i < kEach; ++i) {
      auto c = std::make_unique<RawConnection>(server_->port());
      ASSERT_TRUE(c->open() && c->send(body.start)) << body.start;
      if (waitsForContinue(body)) waitingForContinue = c.get();
      silent.push_back(std::move(c));
    }
  }
  std::this_thread::sleep_for(1s);
  const int during = threadCount(server_->pid());
  EXPECT_LE(during, before + 4) << silent.size() << " silent bodies, " << before << " threads before";

  auto asked = Clock::now();
  HttpResponse fresh = httpRequest(server_->port(), "GET", "/home.html");
  EXPECT_EQ(fresh.body, "<p>home</p>\n");
  EXPECT_LT(Clock::now() - asked, 2s);
  // The client that waits for "100 Continue" was asked for its body.
  ASSERT_NE(waitingForContinue, nullptr);
  EXPECT_EQ(waitingForContinue->receive(300ms), "HTTP/1.1 100 Continue\r\n\r\n");

  server_->stop(SIGKILL);  // rather than running hundreds of requests with their bodies cut short
}

// Clients that ask for a file larger than the socket buffers take and then read nothing: the rest of
// each file waits for its client without a thread. Once a client reads, it gets every byte, and the
// request it sent behind is answered on the same connection.
TEST_F(HttpConnectionE2E, ClientsThatDoNotReadTheirFileHoldNoThread) {
  std::string large(16 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i * 7 % 26);
  site_.write("large.bin", large);
  const int before = startCountingThreads();
  ASSERT_GT(before, 0);

  const std::string askLarge = "GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 40; ++i) {
    auto c = std::make_unique<RawConnection>(server_->port());
    std::string ask = askLarge;
    if (i == 0) ask += "GET /home.html HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c->open() && c->send(ask));
    stalled.push_back(std::move(c));
  }
  expectUnhindered(before, stalled.size());

  HttpResponse file = stalled[0]->receiveResponse(30s);
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == large) << file.body.size() << " bytes of " << large.size();
  HttpResponse next = stalled[0]->receiveResponse(5s);
  EXPECT_EQ(next.body, "<p>home</p>\n");

  server_->stop(SIGKILL);  // rather than waiting for the other clients to be cut off
}

// Clients that send many small requests at once and read none of the answers: once the socket is
// full, the end of an answer waits with its connection, not on a thread. A client that reads at last
// gets every answer.
TEST_F(HttpConnectionE2E, ClientsThatPipelineAndDoNotReadHoldNoThread) {
  const std::string page(12000, 'p');
  site_.write("page.html", page);
  site_.write("page.lua", "print(string.rep('s', 12000))");
  const int before = startCountingThreads();
  ASSERT_GT(before, 0);

  constexpr int kRequests = 600;  // about 7 MiB of answers a connection
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (const char* target : {"/page.html", "/page.lua"}) {
    std::string ask;
    for (int i = 0; i < kRequests; ++i) ask += std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
      auto c = std::make_unique<RawConnection>(server_->port());
      ASSERT_TRUE(c->open() && c->send(ask)) << target;
      stalled.push_back(std::move(c));
    }
  }
  expectUnhindered(before, stalled.size());

  for (RawConnection* c : {stalled.front().get(), stalled.back().get()}) {
    int whole = 0;
    for (int i = 0; i < kRequests; ++i) {
      HttpResponse r = c->receiveResponse(10s);
      if (r.status != 200) break;
      whole += r.body.size() >= page.size() ? 1 : 0;
    }
    EXPECT_EQ(whole, kRequests);
  }
  server_->stop(SIGKILL);
}

// The same requests, their bodies sent late and in pieces: each is answered as if sent at once.
TEST_F(HttpConnectionE2E, BodiesArrivingLateAndInPiecesAreReadWhole) {
  start();
  for (const AnnouncedBody& body : announcedBodies()) {
    SCOPED_TRACE(body.start);
    RawConnection c(server_->port());
    ASSERT_TRUE(c.send(body.start));
    std::this_thread::sleep_for(100ms);
    size_t half = body.rest.size() / 2;
    ASSERT_TRUE(c.send(body.rest.substr(0, half)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(c.send(body.rest.substr(half) + "GET /home.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string raw = c.receive(5s);
    EXPECT_NE(raw.find(body.answerPart), std::string::npos) << raw;
    // The body ended where it said, and the connection goes on with the next request.
    EXPECT_EQ(responseCount(raw) - (waitsForContinue(body) ? 1 : 0), 2) << raw;
  }
}

// The program runs with the bytes that came, as ever, but not on for a client that is gone.
TEST_F(HttpConnectionE2E, CgiProgramEndsWhenItsClientLeftDuringTheBody) {
  start({"-max-upload", "1"});
  struct Case {
    std::string name;
    size_t announced;
    size_t sent;
  };
  const Case cases[] = {
      {"cut-short", 1000, 10},
      {"past-the-limit", (1u << 20) + 1000, (1u << 20) + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pidFile = site_.file("folx/" + c.name + ".pid");
    RawConnection client(server_->port());
    ASSERT_TRUE(client.send("POST /folx/cgi-bin/long.exe?" + c.name + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(c.announced) + "\r\n\r\n" + std::string(c.sent, 'b')));
    client.close();
    pid_t program = 0;
    ASSERT_TRUE(becomesTrue([&] { return (program = std::atoi(readFile(pidFile).c_str())) > 0; }, 10s))
        << server_->log();
    EXPECT_TRUE(becomesTrue([&] { return ::kill(program, 0) != 0; }, 3s)) << "the program outlived its client";
  }
  EXPECT_TRUE(server_->waitForLog("[CGI] ⚠️ program ended: request cancelled")) << server_->log();
}

TEST_F(HttpConnectionE2E, AbsoluteTargetAuthorityIsCheckedLikeAHostHeader) {
  start();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::string refused = "400 Bad Request: malformed Host header";
  const Case cases[] = {
      {"http://x\"onmouseover=\"alert(1)\"<b>/host.lua", 400, refused},
      {"http://a<b>c/host.lua", 400, refused},
      {"http://good.example:8080/host.lua", 200, "good.example:8080"},
  };
  for (const Case& c : cases) {
    HttpResponse r = httpRequest(server_->port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target << "\n" << r.raw;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(HttpConnectionE2E, Http10WithChunkedFramingEndsItsConnection) {
  start();
  struct Case {
    std::string framing;
    int responses;  // of the two requests sent
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 1},
      {"Content-Length: 3\r\n\r\nabc", 2},
  };
  for (const Case& c : cases) {
    std::string raw = rawExchange(server_->port(),
                                  "POST /home.html HTTP/1.0\r\nConnection: keep-alive\r\n" + c.framing +
                                      "GET /home.html HTTP/1.0\r\n\r\n",
                                  3s);
    EXPECT_EQ(responseCount(raw), c.responses) << c.framing << "\n" << raw;
    EXPECT_EQ(parseResponse(raw).status, 200) << raw;
  }
}

TEST_F(HttpConnectionE2E, ScriptsAndProgramsCannotPutControlBytesOrFramingOnTheWire) {
  site_.write("controls.lua",
              "set_header('X-Nul', 'a\\0b') set_header('X-Esc', 'a\\27[31mb') set_header('X-Del', 'a\\127b')\n"
              "set_header('X-Tab', 'a\\tb') print('ok')");
  site_.write("folx/cgi-bin/controls.exe", "#!/bin/sh\nprintf 'X-Nul: a\\000b\\nX-Bell: a\\007b\\n\\nok'\n", 0755);
  site_.write("framing.lua", "set_header('Transfer-Encoding', 'gzip') print(string.rep('x', 5000))");
  site_.write("folx/cgi-bin/framing.exe", "#!/bin/sh\nprintf 'Transfer-Encoding: gzip\\nContent-Length: 5\\n\\nhello'\n",
              0755);
  site_.write("switch.lua", "set_status(101) print('after')");
  start();
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received; "" = absent
    std::string body;
  };
  const Case cases[] = {
      {"/controls.lua", {{"X-Nul", "a b"}, {"X-Esc", "a [31mb"}, {"X-Del", "a b"}, {"X-Tab", "a\tb"}}, "ok"},
      {"/folx/cgi-bin/controls.exe", {{"X-Nul", "a b"}, {"X-Bell", "a b"}}, "ok"},
      {"/framing.lua", {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}}, std::string(5000, 'x')},
      {"/folx/cgi-bin/framing.exe", {{"Transfer-Encoding", ""}, {"Content-Length", "5"}}, "hello"},
      {"/switch.lua", {}, "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = httpRequest(server_->port(), "GET", c.target);
    EXPECT_EQ(r.status, 200) << r.raw;
    std::string head = r.raw.substr(0, r.raw.find("\r\n\r\n") + 4);
    for (char ch : head) {
      bool allowed = ch == '\r' || ch == '\n' || ch == '\t' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
      EXPECT_TRUE(allowed) << "control byte " << static_cast<int>(ch) << " in\n" << head;
    }
    int framingLines = 0;
    for (const auto& [name, value] : r.headers) framingLines += name == "Transfer-Encoding" || name == "Content-Length";
    EXPECT_EQ(framingLines, 1) << head;
    for (const auto& [name, value] : c.headers) {
      if (value.empty()) EXPECT_FALSE(r.hasHeader(name)) << name;
      else EXPECT_EQ(r.header(name), value) << name;
    }
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(server_->waitForLog("WriteHeader(101) ignored")) << server_->log();
}

}  // namespace
