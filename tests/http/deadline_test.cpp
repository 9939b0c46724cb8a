// Every deadline holds on every path: a head that trickles in, an idle keep-alive connection, a body
// that stops, a client that stops reading while a file goes out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "http/blocking.h"
#include "http_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace http_test;
using testing_support::HttpResponse;

void ok(http::ResponseWriter& w, http::Request&) { w.write("ok"); }

auto withTimeouts(int readMs, int writeMs, int idleMs) {
  return [=](http::ServerOptions& o) {
    o.readTimeout = std::chrono::milliseconds(readMs);
    o.writeTimeout = std::chrono::milliseconds(writeMs);
    o.idleTimeout = std::chrono::milliseconds(idleMs);
  };
}

int threadCount() {
  int n = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(Deadlines, SilentAndTricklingClientsAreCutAtTheReadDeadline) {
  TestServer server(ok, withTimeouts(300, 0, 60000));
  Client silent(server.port());
  Client trickling(server.port());
  trickling.send("GET / HTTP/1.1\r\n");
  // One byte every 50 ms keeps the idle time short but never completes the head in time.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    trickling.send("X");
    closed = trickling.closedByServer(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(trickling.readUntilClose(100ms), "");  // cut off without an answer
  EXPECT_TRUE(silent.closedByServer(3000ms));
}

TEST(Deadlines, TricklingHeadsHoldNoThread) {
  TestServer server(ok, withTimeouts(5000, 0, 60000));
  int before = threadCount();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 30; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->send("GET / HTTP/1.1\r\nHost: t\r\nX-Pad: ");
  }
  for (int round = 0; round < 5; ++round) {
    for (auto& c : clients) c->send("a");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(threadCount(), before + 1);
  // They all still get served once their heads complete.
  for (auto& c : clients) c->send("\r\n\r\n");
  for (auto& c : clients) EXPECT_EQ(parse(c->readResponse()).body, "ok");
}

TEST(Deadlines, IdleKeepAliveConnectionIsClosed) {
  TestServer server(ok, withTimeouts(0, 0, 300));
  Client client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).body, "ok");
  EXPECT_TRUE(client.closedByServer(3000ms));
}

TEST(Deadlines, BodyReadFailsAtTheReadDeadline) {
  std::string error;
  std::atomic<bool> done{false};
  TestServer server(
      [&](http::ResponseWriter& w, http::Request& r) {
        std::string body;
        error = http::readAll(*r.body, body);
        done = true;
        w.write("after");
      },
      withTimeouts(300, 0, 60000));
  Client client(server.port());
  client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789");
  EXPECT_TRUE(eventually([&] { return done.load(); }, 5000ms));
  EXPECT_EQ(error, "i/o timeout");
  EXPECT_TRUE(client.closedByServer());
}

TEST(Deadlines, ClientThatStopsReadingIsCutAtTheWriteDeadline) {
  testing_support::TempDir dir;
  const int64_t size = 64 << 20;
  std::string path = dir.sparse("large.bin", size);
  std::atomic<int> outcome{-1};
  TestServer server(
      [&](http::ResponseWriter& w, http::Request& r) {
        w.header().set("Content-Type", "application/octet-stream");
        bool sent;
        if (r.path == "/file") {
          w.header().set("Content-Length", std::to_string(size));
          int fd = ::open(path.c_str(), O_RDONLY);
          sent = w.writeFile(fd, 0, size);
          ::close(fd);
        } else {
          std::string chunk(1 << 20, 'w');
          sent = true;
          for (int i = 0; i < 64 && sent; ++i) sent = w.write(chunk);
        }
        outcome = sent ? 1 : 0;
      },
      withTimeouts(0, 400, 60000));
  for (const char* target : {"/file", "/writes"}) {
    outcome = -1;
    Client client(server.port(), 4096);
    const auto asked = std::chrono::steady_clock::now();
    client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    // Never read: the handler's writes block until the deadline. The file's rest is not waited for
    // on the handler's thread: its handler returns at once and the connection sends the rest.
    EXPECT_TRUE(eventually([&] { return outcome.load() != -1; }, 10000ms)) << target;
    if (std::string_view(target) == "/file") {
      EXPECT_EQ(outcome.load(), 1);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
    } else {
      EXPECT_EQ(outcome.load(), 0) << target;
    }
    // Unread, the answer is cut off at the deadline either way.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(client.closedByServer(5000ms)) << target;
  }
}

TEST(Deadlines, ZeroTimeoutsMeanNone) {
  TestServer server(ok, withTimeouts(0, 0, 60000));
  Client client(server.port());
  client.send("GET / HTTP/1.1\r\n");
  EXPECT_FALSE(client.closedByServer(600ms));
  client.send("Host: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).body, "ok");
}

}  // namespace
