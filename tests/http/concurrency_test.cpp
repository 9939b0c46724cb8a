// Requests of different connections run at the same time; blocking handlers never starve the
// others; no descriptor outlives its connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "http/blocking.h"
#include "http_test_support.h"

namespace {

using namespace http_test;

int openFds() { return testing_support::openFdCount(::getpid()); }

TEST(Concurrency, BlockedHandlersDoNotDelayOtherConnections) {
  // More blocked handlers than the server has reactor threads: only the compensation for blocking
  // lets the last request through while they wait.
  const int blockedCount = 8;
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> blocked{0};
  TestServer server([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/block") {
      http::BlockingScope scope;
      ++blocked;
      std::unique_lock lock(mu);
      released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }
    w.write(r.path);
  });
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < blockedCount; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return blocked.load() == blockedCount; }, 10000ms));
  EXPECT_EQ(exchange(server.port(), "GET /free HTTP/1.1\r\nHost: t\r\n\r\n").body, "/free");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  released.notify_all();
  for (auto& c : clients) EXPECT_EQ(parse(c->readResponse()).body, "/block");
}

TEST(Concurrency, CancelledTellsWhenTheClientLeft) {
  std::atomic<int> stage{0};
  std::atomic<bool> sawCancel{false};
  TestServer server([&](http::ResponseWriter& w, http::Request&) {
    stage = 1;
    for (int i = 0; i < 500 && !w.cancelled(); ++i) std::this_thread::sleep_for(10ms);
    sawCancel = w.cancelled();
    stage = 2;
  });
  {
    Client client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  }
  ASSERT_TRUE(eventually([&] { return stage.load() == 2; }));
  EXPECT_TRUE(sawCancel.load());

  // A client that pipelines a second request and closes its sending side still wants both answers.
  stage = 0;
  Client client(server.port());
  client.send("GET /1 HTTP/1.1\r\nHost: t\r\n\r\nGET /2 HTTP/1.1\r\nHost: t\r\n\r\n");
  client.shutdownWrite();
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stage.load(), 1);  // not cancelled: the second request was still unread
}

TEST(Concurrency, ABurstOfNewConnectionsIsAnsweredWhole) {
  // More connections at once than a loop takes in one wake-up: the rest must not wait for another
  // client to come. Half send their request with the connection, half after a moment.
  TestServer server([](http::ResponseWriter& w, http::Request& r) { w.write(r.path); });
  const int count = 200;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    if (i % 2 == 0) clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }
  std::this_thread::sleep_for(50ms);
  for (int i = 1; i < count; i += 2) clients[i]->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  for (int i = 0; i < count; ++i) EXPECT_EQ(parse(clients[i]->readResponse()).body, "/" + std::to_string(i));
}

TEST(Concurrency, DroppedConnectionsLeaveNoDescriptors) {
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write("ok"); },
                    [](http::ServerOptions& o) { o.readTimeout = std::chrono::seconds(5); });
  // Warm up (threads, caches), then count.
  exchange(server.port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  int before = openFds();
  for (int i = 0; i < 1000; ++i) {
    Client c(server.port());
    switch (i % 4) {
      case 0:
        break;  // connect and go
      case 1:
        c.send("GET / HTTP/1.1\r\nHo");  // half a head
        break;
      case 2:
        c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");  // a request, answer never read
        break;
      case 3:
        c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 50\r\n\r\nabc");  // a body cut short
        break;
    }
  }
  EXPECT_TRUE(eventually([&] { return openFds() <= before; }, 10000ms)) << openFds() << " > " << before;
}

}  // namespace

namespace {

using namespace http_test;

TEST(Concurrency, OutOfDescriptorsAcceptingWaitsInsteadOfFailing) {
  LogCapture log;
  TestServer server([](http::ResponseWriter& w, http::Request&) { w.write("ok"); });
  exchange(server.port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  // The client sockets exist before the limit drops; connecting them needs no new descriptor, but
  // every accept on the server side does.
  const int clients = 12;
  std::vector<int> sockets;
  for (int i = 0; i < clients; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openFds() + 4);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  for (int fd : sockets) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Kept alive, each answered connection holds its descriptor until the client closes it below.
    std::string request = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // As answered clients go, their descriptors free up and the waiting ones are taken in.
  int answered = 0;
  for (int fd : sockets) {
    std::string got;
    char buf[4096];
    for (int tries = 0; tries < 100 && got.find("\r\n\r\nok") == std::string::npos; ++tries) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (got.find("\r\n\r\nok") != std::string::npos) ++answered;
    ::close(fd);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(answered, clients);
  // Read only now: while the server held every descriptor, the log file could not be opened.
  EXPECT_TRUE(log.waitFor("too many open files; retrying in"));
}

// Lines of a loop's thread may wait for the end of its burst of events; a handler that stays long
// must not keep them, whether it says so up front or the watcher finds it.
TEST(Concurrency, LinesLoggedBeforeALongStretchAppearDuringIt) {
  for (const char* path : {"/blocking", "/watched"}) {
    SCOPED_TRACE(path);
    LogCapture log;
    std::mutex mu;
    std::condition_variable released;
    bool release = false;
    TestServer server([&](http::ResponseWriter& w, http::Request& r) {
      brevant::logf("[TEST] before {}", r.path);
      auto wait = [&] {
        std::unique_lock lock(mu);
        released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
      };
      if (r.path == "/blocking") {
        http::BlockingScope blocking;
        wait();
      } else {
        http::WatchedScope watched;
        wait();
      }
      w.write("done");
    });
    Client client(server.port());
    client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(log.waitFor(std::string("[TEST] before ") + path));
    {
      std::lock_guard lock(mu);
      release = true;
    }
    released.notify_all();
    EXPECT_EQ(parse(client.readResponse()).body, "done");
  }
}


}  // namespace
