// The threads that run a server's connections: one epoll reactor (an asio io_context) run by a small
// set of threads, about one per core. An event handler runs a connection synchronously, so a thread
// may get stuck in a slow client or a blocking handler; such a thread says so (BlockingScope, and
// every socket wait of the connection code). While fewer than `runnableTarget` threads are free to
// run events, the reactor starts another one, up to `maxThreads`; the extra threads end once they
// have been idle for a few seconds. Thus a blocked request never delays other connections or new
// accepts, and static files run inline without a hand-off between threads.
//
// Threads: start() and stop() from the owner's thread; beginBlocking()/endBlocking() from any thread
// (they only count for the reactor's own threads).
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class Reactor {
 public:
  explicit Reactor(int runnableTarget, int maxThreads = 1024);
  ~Reactor();  // stops, then waits for every thread
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  boost::asio::io_context& context() { return io_; }

  // Starts the core threads.
  void start();
  // Stops running events and waits for every thread to end (a thread inside a handler ends when
  // the handler returns).
  void stop();

  // The reactor whose thread is calling, or nullptr.
  static Reactor* current();

  // The calling reactor thread begins/ends a wait on something slow. Nesting is counted by the caller.
  void beginBlocking();
  void endBlocking();

  // Threads alive now (for tests and benchmarks).
  int threadCount() const { return threads_.load(); }

 private:
  void runCore();
  void runExtra();
  void startExtraThread();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  const int runnableTarget_;
  const int maxThreads_;
  std::atomic<int> runnable_{0};  // reactor threads not inside a blocking wait
  std::atomic<int> threads_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> core_;
  std::mutex exitMu_;
  std::condition_variable allExited_;
};

}  // namespace http
