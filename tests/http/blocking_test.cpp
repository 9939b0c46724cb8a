// A handler that runs long inside a WatchedScope, without saying that it waits, is found by the
// watcher: its loop gets another thread and other connections go on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "http/blocking.h"
#include "http_test_support.h"

namespace {

using namespace http_test;

TEST(WatchedScope, LongStretchesAreFoundAndOtherConnectionsGoOn) {
  // More stuck handlers than the server has loop threads.
  const int stuckCount = 8;
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> stuck{0};
  TestServer server([&](http::ResponseWriter& w, http::Request& r) {
    http::WatchedScope watched;
    if (r.path == "/stuck") {
      ++stuck;
      std::unique_lock lock(mu);
      released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }
    if (r.path == "/nested") {
      // A short wait inside the stretch, then a long one without saying so.
      { http::BlockingScope blocking; }
      ++stuck;
      std::unique_lock lock(mu);
      released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }
    w.write(r.path);
  });
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < stuckCount; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->send(i % 2 ? "GET /stuck HTTP/1.1\r\nHost: t\r\n\r\n" : "GET /nested HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return stuck.load() == stuckCount; }, 10000ms));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(exchange(server.port(), "GET /free HTTP/1.1\r\nHost: t\r\n\r\n").body, "/free");
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  released.notify_all();
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(parse(clients[i]->readResponse()).body, i % 2 ? "/stuck" : "/nested");
  }
  // Short stretches after the long ones are served as before.
  EXPECT_EQ(exchange(server.port(), "GET /free HTTP/1.1\r\nHost: t\r\n\r\n").body, "/free");
}

}  // namespace
