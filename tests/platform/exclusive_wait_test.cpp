#include "platform/exclusive_wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A listening socket on loopback that several "loops" watch, each through a descriptor of its own in
// an epoll set of its own, registered the way the event library registers it; a thread per loop waits
// on its set and accepts what it can when woken, as the server's loops do.
class Loops {
 public:
  explicit Loops(int count) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 64), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int i = 0; i < count; ++i) {
      Loop loop;
      loop.set = ::epoll_create1(EPOLL_CLOEXEC);
      loop.fd = ::fcntl(listener_, F_DUPFD_CLOEXEC, 0);
      epoll_event event{};
      event.events = EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP | EPOLLET;
      event.data.u64 = 1000 + static_cast<uint64_t>(i);
      EXPECT_EQ(::epoll_ctl(loop.set, EPOLL_CTL_ADD, loop.fd, &event), 0);
      event.events = EPOLLIN;
      event.data.u64 = 0;
      EXPECT_EQ(::epoll_ctl(loop.set, EPOLL_CTL_ADD, stop_, &event), 0);
      loops_.push_back(loop);
    }
  }

  ~Loops() {
    uint64_t one = 1;
    EXPECT_EQ(::write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    for (std::thread& t : threads_) t.join();
    for (int fd : clients_) ::close(fd);
    for (const Loop& loop : loops_) {
      ::close(loop.fd);
      ::close(loop.set);
    }
    ::close(stop_);
    ::close(listener_);
  }

  bool attachAll() {
    std::vector<int> fds;
    for (const Loop& loop : loops_) fds.push_back(loop.fd);
    std::vector<std::optional<platform::ExclusiveWait>> waits = platform::ExclusiveWait::attach(fds);
    for (size_t i = 0; i < loops_.size(); ++i) {
      loops_[i].wait = waits[i];
      if (!loops_[i].wait) return false;
    }
    return true;
  }

  void start() {
    for (size_t i = 0; i < loops_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
    std::this_thread::sleep_for(100ms);  // every thread asleep in its set
  }

  // Connects a client and returns the loops woken by it, once the first has been for a while.
  std::vector<int> connectAndSeeWho() {
    {
      std::lock_guard lock(mu_);
      woken_.clear();
    }
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients_.push_back(client);
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(mu_);
        if (!woken_.empty()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(150ms);  // time for any other loop to wake too, and the woken to sleep again
    std::lock_guard lock(mu_);
    return woken_;
  }

  int accepted() const { return accepted_.load(); }

 private:
  struct Loop {
    int set = -1;
    int fd = -1;
    std::optional<platform::ExclusiveWait> wait;
  };

  void run(size_t index) {
    const Loop& loop = loops_[index];
    while (true) {
      epoll_event events[4];
      int n = ::epoll_wait(loop.set, events, 4, -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 0) return;
        EXPECT_EQ(events[i].data.u64, 1000 + index);  // the registration's data survived
        {
          std::lock_guard lock(mu_);
          woken_.push_back(static_cast<int>(index));
        }
        bool took = false;
        for (int fd; (fd = ::accept4(loop.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          ::close(fd);
          took = true;
          accepted_.fetch_add(1);
        }
        if (took && loop.wait) {
          EXPECT_TRUE(loop.wait->requeue());
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  int stop_ = -1;
  std::vector<Loop> loops_;
  std::vector<std::thread> threads_;
  std::vector<int> clients_;
  std::mutex mu_;
  std::vector<int> woken_;
  std::atomic<int> accepted_{0};
};

TEST(ExclusiveWait, WithoutItEveryLoopWakesForOneConnection) {
  // The fault it mends, shown on the same set-up.
  Loops loops(3);
  loops.start();
  EXPECT_EQ(loops.connectAndSeeWho().size(), 3u);
}

TEST(ExclusiveWait, OneConnectionWakesOneLoopAndTheLoopsTakeTurns) {
  Loops loops(3);
  ASSERT_TRUE(loops.attachAll());
  loops.start();
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    std::vector<int> woken = loops.connectAndSeeWho();
    ASSERT_EQ(woken.size(), 1u) << "connection " << i;
    order.push_back(woken[0]);
  }
  // Each loop that took a connection went to the back of the line: three in turn, then again.
  EXPECT_NE(order[0], order[1]);
  EXPECT_NE(order[1], order[2]);
  EXPECT_NE(order[0], order[2]);
  EXPECT_EQ(std::vector<int>(order.begin() + 3, order.end()), std::vector<int>(order.begin(), order.begin() + 3));
  EXPECT_EQ(loops.accepted(), 6);
}

TEST(ExclusiveWait, RefusesADescriptorNoSetOrSeveralSetsWatch) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_FALSE(platform::ExclusiveWait::attach(fds[0]).has_value());
  int a = ::epoll_create1(EPOLL_CLOEXEC), b = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  ASSERT_EQ(::epoll_ctl(a, EPOLL_CTL_ADD, fds[0], &event), 0);
  ASSERT_EQ(::epoll_ctl(b, EPOLL_CTL_ADD, fds[0], &event), 0);
  EXPECT_FALSE(platform::ExclusiveWait::attach(fds[0]).has_value());
  // Refused, both sets still report the descriptor.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  epoll_event seen{};
  EXPECT_EQ(::epoll_wait(a, &seen, 1, 0), 1);
  EXPECT_EQ(::epoll_wait(b, &seen, 1, 0), 1);
  for (int fd : {a, b, fds[0], fds[1]}) ::close(fd);
}

}  // namespace
