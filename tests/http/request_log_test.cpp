// The request log hook: one report per answered request, with the status and body bytes that went
// out on the wire, also for the requests the server refuses itself and for answers cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace http_test;

// One report copied into strings of its own, so a test can examine it after the hook has returned.
struct Reported {
  std::string client;
  std::string requestLine;  // "METHOD target HTTP/x.y" of a parsed request, else the raw line
  bool parsed = false;
  int status = 0;
  int64_t bodyBytes = 0;
};

// Collects what the server reports, for a TestServer configured with configure().
class ReportCollector {
 public:
  // The hook keeps a pointer to this collector, so the collector must outlive the server. The
  // tests declare it before the server, which is therefore destroyed first.
  std::function<void(http::ServerOptions&)> configure() {
    return [this](http::ServerOptions& o) {
      o.requestLog = [this](const http::AnsweredRequest& a) { add(a); };
    };
  }

  // The reports once `count` arrived (or what arrived within `limit`).
  std::vector<Reported> waitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so reports that came before the call count too. On
    // a timeout the result is simply shorter, which is why callers check its size.
    changed_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
    return reports_;
  }

  // Removes only what has arrived; call it once the earlier requests have been reported, or a late
  // report would count towards the next case.
  void clear() {
    std::lock_guard lock(mu_);
    reports_.clear();
  }

 private:
  void add(const http::AnsweredRequest& a) {
    Reported r;
    r.client = std::string(a.clientAddress);
    // Without a parsed request there is no method or target to join, so the raw line stands in, as
    // for "GARBAGE".
    if (a.request) {
      r.parsed = true;
      r.requestLine = a.request->method + " " + a.request->target + " HTTP/" +
                      std::to_string(a.request->versionMajor) + "." + std::to_string(a.request->versionMinor);
    } else {
      r.requestLine = std::string(a.rawRequestLine);
    }
    r.status = a.status;
    r.bodyBytes = a.bodyBytes;
    std::lock_guard lock(mu_);
    reports_.push_back(r);
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Reported> reports_;
};

// Answers by path: "/small" 5 bytes, "/big" 100,000 bytes in pieces (chunked), "/missing" the
// standard error reply 404, "/empty" nothing, "/file/<n>" the first n bytes of a file written through
// writeFile, "/not-modified" 304, "/throw" an exception.
class Site {
 public:
  Site() { file_ = dir_.write("data.bin", std::string(100000, 'f')); }

  // A path that matches no branch, such as "/empty", returns without writing anything, which the
  // table expects to be reported as 200 with 0 bytes.
  void serve(http::ResponseWriter& w, http::Request& r) const {
    if (r.path == "/small") {
      w.write("hello");
    } else if (r.path == "/big") {
      // No Content-Length is set, so the body goes out chunked; 100 pieces of 1,000 bytes must be
      // reported as 100,000, without the chunk framing.
      for (int i = 0; i < 100; ++i) w.write(std::string(1000, 'b'));
    } else if (r.path == "/missing") {
      http::error(w, "404 page not found", 404);
    } else if (r.path.rfind("/file/", 0) == 0) {
      int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      // "/file/" is 6 characters long, so "/file/1000" sends 1,000 bytes from offset 0.
      w.writeFile(fd, 0, std::stoll(r.path.substr(6)));
      ::close(fd);
    } else if (r.path == "/not-modified") {
      w.writeHeader(304);
    } else if (r.path == "/throw") {
      throw std::runtime_error("boom");
    }
  }

 private:
  testing_support::TempDir dir_;
  std::string file_;
};

struct Case {
  const char* name;
  std::string request;
  std::string requestLine;
  bool parsed;
  int status;
  int64_t bodyBytes;
};

TEST(RequestLog, EveryAnsweredRequestIsReportedWithWhatWentOut) {
  // Lets readUntilClose() return as soon as the answer is complete; on a kept connection it would
  // wait out its 5 second limit.
  const std::string kClose = "Connection: close\r\n";
  // The byte counts are those of the body alone. "404 page not found" has 18 characters but counts
  // 19, as http::error sends one byte more; answers to HEAD count 0 although the handler writes or
  // sends a file.
  const Case cases[] = {
      {"small", "GET /small?q=1 HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /small?q=1 HTTP/1.1", true, 200, 5},
      {"head", "HEAD /small HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "HEAD /small HTTP/1.1", true, 200, 0},
      {"http 1.0", "GET /small HTTP/1.0\r\n\r\n", "GET /small HTTP/1.0", true, 200, 5},
      {"chunked, framing not counted", "GET /big HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /big HTTP/1.1", true,
       200, 100000},
      {"error reply", "GET /missing HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /missing HTTP/1.1", true, 404,
       19},
      {"nothing written", "GET /empty HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /empty HTTP/1.1", true, 200, 0},
      {"small file", "GET /file/1000 HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /file/1000 HTTP/1.1", true, 200,
       1000},
      {"sent file", "GET /file/100000 HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /file/100000 HTTP/1.1", true,
       200, 100000},
      {"file on HEAD", "HEAD /file/100000 HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "HEAD /file/100000 HTTP/1.1",
       true, 200, 0},
      {"304", "GET /not-modified HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "GET /not-modified HTTP/1.1", true, 304,
       0},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: t\r\n" + kClose + "\r\n", "OPTIONS * HTTP/1.1", true, 200, 0},
      {"unknown expectation", "PUT /small HTTP/1.1\r\nHost: t\r\nExpect: later\r\nContent-Length: 1\r\n\r\n",
       "PUT /small HTTP/1.1", true, 417, 0},
      {"garbage", "GARBAGE\r\n\r\n", "GARBAGE", false, 400, 15},
      {"no host", "GET /x HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1", true, 400, 45},
      {"version 2", "GET /x HTTP/2.0\r\nHost: t\r\n\r\n", "GET /x HTTP/2.0", false, 505, 60},
      {"head cut short", "GET /x HTTP/1.1\r\nHost: t\r\n", "GET /x HTTP/1.1", true, 400, 15},
      {"handler threw", "GET /throw HTTP/1.1\r\nHost: t\r\n\r\n", "GET /throw HTTP/1.1", true, http::kStatusNoResponse,
       0},
  };
  LogCapture quiet;  // the panic line
  Site site;
  ReportCollector reports;
  TestServer server([&site](http::ResponseWriter& w, http::Request& r) { site.serve(w, r); }, reports.configure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The collector is shared by all cases, so each starts empty and the check for exactly one
    // report concerns its own request.
    reports.clear();
    Client client(server.port());
    client.send(c.request);
    // This head lacks its final blank line, so the server would go on waiting for more; closing
    // the sending side tells it that nothing follows.
    if (std::string(c.name) == "head cut short") client.shutdownWrite();
    client.readUntilClose();
    // The client can see the close before the report has been added, so the report is waited for.
    std::vector<Reported> got = reports.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].client, "127.0.0.1");
    EXPECT_EQ(got[0].requestLine, c.requestLine);
    EXPECT_EQ(got[0].parsed, c.parsed);
    EXPECT_EQ(got[0].status, c.status);
    EXPECT_EQ(got[0].bodyBytes, c.bodyBytes);
  }
}

TEST(RequestLog, PipelinedRequestsAreReportedOnceEachInOrder) {
  Site site;
  ReportCollector reports;
  TestServer server([&site](http::ResponseWriter& w, http::Request& r) { site.serve(w, r); }, reports.configure());
  Client client(server.port());
  // All three requests go out in a single send, and only the last asks for a close, so the first
  // two must leave the connection open.
  client.send("GET /small HTTP/1.1\r\nHost: t\r\n\r\nGET /missing HTTP/1.1\r\nHost: t\r\n\r\n"
              "GET /big HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  client.readUntilClose();
  reports.waitFor(3);
  // Asking for a fourth report makes the passing run wait the full 200 ms, which gives a duplicate
  // time to show up.
  std::vector<Reported> got = reports.waitFor(4, 200ms);  // nothing more may come
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].requestLine, "GET /small HTTP/1.1");
  EXPECT_EQ(got[1].status, 404);
  EXPECT_EQ(got[2].bodyBytes, 100000);
}

// Opens a connection with a small receive buffer, sends `request`, reads `readFirst` bytes and then
// resets the connection.
void resetAfterReading(int port, const std::string& request, size_t readFirst) {
  // The small buffer limits how much of the answer the kernel can take in while the client is not
  // reading, so a large body is still unfinished at the reset.
  Client client(port, 4096);
  client.send(request);
  std::string got;
  char buffer[4096];
  // Reads the socket directly, past the client's own buffer. The count includes the response head
  // and may overshoot by part of one read; with readFirst 0 nothing is read at all.
  while (got.size() < readFirst) {
    ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // Lingering with a timeout of 0 makes close send a reset instead of an orderly end. The close
  // happens in the client's destructor as this function returns, so the option must be set before
  // that.
  linger hard{1, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

TEST(RequestLog, AnAnswerCutShortByTheClientReportsWhatWentOut) {
  // 64 MiB is far more than the socket buffers hold, so the handler is still writing when the
  // reset arrives.
  constexpr int64_t kTotal = 64 << 20;
  ReportCollector reports;
  TestServer server(
      [](http::ResponseWriter& w, http::Request& r) {
        const std::string piece(64 << 10, 'x');
        w.header().set("Content-Length", std::to_string(kTotal));
        // 64 MiB in pieces of 64 KiB is exactly 1,024 writes, matching the announced
        // Content-Length.
        for (int64_t sent = 0; sent < kTotal; sent += static_cast<int64_t>(piece.size())) {
          if (!w.write(piece)) break;
        }
      },
      reports.configure());
  resetAfterReading(server.port(), "GET /long HTTP/1.1\r\nHost: t\r\n\r\n", 1000);
  std::vector<Reported> got = reports.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
  // How much went out depends on kernel buffering, so only the bounds can be checked: something
  // was sent, but not everything.
  EXPECT_GT(got[0].bodyBytes, 0);
  EXPECT_LT(got[0].bodyBytes, kTotal);
}

// A file larger than the socket takes at once ends its body after the handler returned: it is
// reported once, when it ended, with what went out.
TEST(RequestLog, AFileFinishedAfterItsHandlerIsReportedWhenItEnds) {
  constexpr int64_t kTotal = 32 << 20;
  testing_support::TempDir dir;
  const std::string path = dir.sparse("large.bin", kTotal);
  auto serveFile = [&path](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Length", std::to_string(kTotal));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor is closed right after this call although the body may still be going out, so
    // the test also relies on writeFile not needing the caller's descriptor any longer.
    w.writeFile(fd, 0, kTotal);
    ::close(fd);
  };
  const std::string request = "GET /large HTTP/1.1\r\nHost: t\r\n\r\n";
  {
    ReportCollector reports;
    TestServer server(serveFile, reports.configure());
    {
      // Read whole after a pause: nothing is reported before the last byte went out.
      Client client(server.port(), 4096);
      client.send(request);
      // Nobody reads during these 300 ms, so the buffers fill up and the body cannot end; a report
      // now would have come from the handler's return instead.
      EXPECT_TRUE(reports.waitFor(1, 300ms).empty());
      EXPECT_EQ(parse(client.readResponse(false, 10s)).body.size(), size_t{kTotal});
      std::vector<Reported> got = reports.waitFor(1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].status, 200);
      EXPECT_EQ(got[0].bodyBytes, kTotal);
    }
    // Without this the report of the full download would satisfy the next waitFor(1).
    reports.clear();
    // Cut short by the client.
    resetAfterReading(server.port(), request, 1000);
    std::vector<Reported> got = reports.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 200);
    EXPECT_GT(got[0].bodyBytes, 0);
    EXPECT_LT(got[0].bodyBytes, kTotal);
  }
  // Never read: reported at the write deadline.
  ReportCollector reports;
  TestServer server(serveFile, [&reports](http::ServerOptions& o) {
    // configure() returns a function that is called at once to install the hook; the hook points
    // to the collector itself, so the temporary may go. The write timeout is then added to the
    // same options.
    reports.configure()(o);
    o.writeTimeout = 300ms;
  });
  Client client(server.port(), 4096);
  client.send(request);
  std::vector<Reported> got = reports.waitFor(1, 3s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
  // No lower bound here, unlike the cut-short case: this part only requires that the body did not
  // finish.
  EXPECT_LT(got[0].bodyBytes, kTotal);
  // Reads away what the buffers still hold until it reaches the end of the stream, so leftover
  // data does not hide the close.
  EXPECT_TRUE(client.closedByServer(3s));
}

TEST(RequestLog, AClientGoneBeforeTheHeadIsReportedAs499) {
  ReportCollector reports;
  // Holds the handler back until the client has gone, so that its first write, and with it the
  // response head, comes after the reset. Declared before the server because the handler refers to
  // it.
  std::atomic<bool> clientLeft{false};
  TestServer server(
      [&clientLeft](http::ResponseWriter& w, http::Request&) {
        while (!clientLeft.load()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);  // the reset has arrived
        w.write("too late");
      },
      reports.configure());
  // Reading 0 bytes means the reset follows directly after the request is sent.
  resetAfterReading(server.port(), "GET /late HTTP/1.1\r\nHost: t\r\n\r\n", 0);
  clientLeft.store(true);
  std::vector<Reported> got = reports.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  // The handler did write a body, but none of it could reach the client, so the report shows this
  // status and 0 bytes instead of a 200.
  EXPECT_EQ(got[0].status, http::kStatusClientClosedRequest);
  EXPECT_EQ(got[0].bodyBytes, 0);
}

}  // namespace
