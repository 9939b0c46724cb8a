// A TCP relay between a client under test and the Firebird server on 127.0.0.1:3050, through which a
// test makes the server "go away" without disturbing the real server that parallel tests use: it can
// cut every relayed connection now, after a number of bytes from the server, or refuse new ones.
// Its threads are its own; every method may be called from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace firebird_testing {

class TcpProxy {
 public:
  explicit TcpProxy(int targetPort = 3050);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // Closes every relayed connection at once.
  void cutAll();
  // Closes every relayed connection once `bytes` more bytes came from the server.
  void cutAfterServerBytes(int64_t bytes);
  // While refusing, new connections are closed as soon as they are accepted.
  void refuse(bool on) { refusing_ = on; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    std::atomic<bool> cut{false};
  };
  void acceptLoop();
  void relay(std::shared_ptr<Pair> pair);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<int64_t> budget_{-1};  // server bytes left before cutting; -1: no limit
  std::mutex mutex_;
  std::vector<std::shared_ptr<Pair>> pairs_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace firebird_testing
