// Listening and the graceful shutdown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "http_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

TEST(Lifecycle, ListenerErrors) {
  // Keeps its port occupied for the whole test, so the first case runs into an address already in
  // use.
  TestServer first([](http::ResponseWriter&, http::Request&) {});
  struct Case {
    std::string port;
    std::string error;
  };
  const Case cases[] = {
      {std::to_string(first.port()), "listen tcp :" + std::to_string(first.port()) + ": bind: address already in use"},
      {"no-such-service", "listen tcp: lookup tcp/no-such-service: unknown port"},
      {"70000", "listen tcp: address 70000: invalid port"},
  };
  for (const Case& c : cases) {
    http::ServerOptions o;
    o.port = c.port;
    http::Server server(o, [](http::ResponseWriter&, http::Request&) {});
    // Returns at once here because listening fails. A failed start has closed false and an error
    // text; an orderly shutdown has closed true and an empty one.
    http::ServeResult r = server.listenAndServe();
    EXPECT_FALSE(r.closed) << c.port;
    EXPECT_EQ(r.error, c.error) << c.port;
  }
}

TEST(Lifecycle, ListensOnIpv4AndIpv6) {
  TestServer server([](http::ResponseWriter& w, http::Request& r) { w.write(r.remoteAddr); });
  auto [status4, out4] = testing_support::curl({"http://127.0.0.1:" + std::to_string(server.port()) + "/"});
  EXPECT_EQ(out4.rfind("127.0.0.1:", 0), 0u) << out4;
  // The -g option stops curl from treating the brackets of the IPv6 address as a pattern.
  auto [status6, out6] = testing_support::curl({"-g", "http://[::1]:" + std::to_string(server.port()) + "/"});
  // Checked only if curl succeeded, so a machine without IPv6 does not fail the test.
  if (status6 == 0) {
    EXPECT_EQ(out6.rfind("[::1]:", 0), 0u) << out6;
  }
}

TEST(Lifecycle, ShutdownClosesIdleConnectionsAtOnce) {
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write("ok"); });
  Client idle(server.port());
  idle.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  // Reading the full reply first leaves the connection open with no request under way, which is
  // the idle state the shutdown is to close.
  EXPECT_EQ(parse(idle.readResponse()).body, "ok");
  EXPECT_EQ(server.shutdown(5000ms), std::nullopt);
  EXPECT_TRUE(idle.closedByServer(1000ms));
  http::ServeResult r = server.serveResult();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.error, "");
  // No more accepting.
  Client late(server.port());
  // Either outcome will do: the connection is refused, or it is accepted by the system and then
  // closed.
  EXPECT_TRUE(!late.connected() || late.closedByServer(1000ms));
}

TEST(Lifecycle, ShutdownWaitsForARunningRequest) {
  std::atomic<bool> started{false};
  TestServer server([&](http::ResponseWriter& w, http::Request&) {
    started = true;
    std::this_thread::sleep_for(300ms);
    w.write("finished");
  });
  Client client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  // Shutdown must begin while the handler is running; called earlier, it could find no request to
  // wait for.
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_EQ(server.shutdown(5000ms), std::nullopt);
  HttpResponse r = parse(client.readResponse());
  EXPECT_EQ(r.body, "finished");
  // The handler writes only after the shutdown has begun, so the head is built late enough to
  // announce the close.
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(client.closedByServer());
}

TEST(Lifecycle, ShutdownDeadlineCutsOffWhatStillRuns) {
  std::atomic<bool> started{false};
  std::atomic<bool> cancelledSeen{false};
  TestServer server([&](http::ResponseWriter& w, http::Request&) {
    started = true;
    // Polls for the cancellation for about 10 seconds at most (1000 steps of 10 ms), so the
    // handler ends even if it never comes.
    for (int i = 0; i < 1000 && !w.cancelled(); ++i) std::this_thread::sleep_for(10ms);
    cancelledSeen = w.cancelled();
    EXPECT_FALSE(w.write("too late"));
  });
  Client client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_EQ(server.shutdown(300ms), "context deadline exceeded");
  EXPECT_TRUE(server.serveResult().closed);
  // The handler may notice the cancellation up to one sleep after shutdown() has returned, hence
  // the waiting check.
  EXPECT_TRUE(eventually([&] { return cancelledSeen.load(); }));
  EXPECT_TRUE(client.closedByServer());
}

// The rest of a large file goes out after its handler returned (the file tail): a shutdown waits for
// it as for a running handler, and its deadline cuts it off, reported once.
TEST(Lifecycle, ShutdownWaitsForAFileStillGoingOut) {
  // 32 << 20 is 33554432 bytes, meant to be far more than can be on its way to a client that is
  // not reading.
  constexpr int64_t kTotal = 32 << 20;
  testing_support::TempDir dir;
  const std::string path = dir.sparse("large.bin", kTotal);
  for (bool clientReads : {true, false}) {
    SCOPED_TRACE(clientReads ? "read" : "never read");
    std::atomic<int> handled{0};
    std::atomic<int> reported{0};
    TestServer server(
        [&](http::ResponseWriter& w, http::Request&) {
          w.header().set("Content-Length", std::to_string(kTotal));
          int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          // The descriptor is closed right after this call while much of the file is still unsent,
          // so the remaining transfer must not depend on it staying open.
          w.writeFile(fd, 0, kTotal);
          ::close(fd);
          ++handled;
        },
        [&](http::ServerOptions& o) { o.requestLog = [&](const http::AnsweredRequest&) { ++reported; }; });
    Client client(server.port(), 4096);
    client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    // The handler gets here although the client has read nothing yet: only the file tail is left
    // for the shutdown to wait for.
    ASSERT_TRUE(eventually([&] { return handled.load() == 1; }));
    std::thread reader;
    std::string body;
    if (clientReads) {
      // Reads on its own thread because shutdown() blocks until the file is out. The 200 ms pause
      // lets the shutdown start first.
      reader = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        body = parse(client.readResponse(false, 10s)).body;
      });
      EXPECT_EQ(server.shutdown(10000ms), std::nullopt);
      reader.join();
      EXPECT_EQ(body.size(), size_t{kTotal});
    } else {
      EXPECT_EQ(server.shutdown(300ms), "context deadline exceeded");
      EXPECT_TRUE(client.closedByServer());
    }
    // Finished or cut off, the request is logged once.
    EXPECT_EQ(reported.load(), 1);
  }
}

TEST(Lifecycle, ShutdownBeforeServingEndsServingAtOnce) {
  http::ServerOptions o;
  o.port = "0";
  http::Server server(o, [](http::ResponseWriter&, http::Request&) {});
  // Takes a point in time where the other tests pass a duration. The shutdown is remembered, so
  // listenAndServe() below returns instead of blocking.
  EXPECT_EQ(server.shutdown(std::chrono::steady_clock::now() + 1s), std::nullopt);
  http::ServeResult r = server.listenAndServe();
  EXPECT_TRUE(r.closed);
}

}  // namespace
