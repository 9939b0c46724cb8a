// The threads that run a server's connections: one event loop (an asio io_context over epoll) per
// core, each run by its own thread, with every connection bound to one loop. A loop's thread runs a
// ready connection synchronously (reads, handler, writes), so a static file is served on the thread
// that saw the request, with no hand-off between threads.
//
// A thread may get stuck in a slow client or a blocking handler; it says so (BlockingScope, and
// every socket wait of the connection code). While a loop has no thread left free to run its
// events, the reactor starts another thread for that loop (up to `maxThreads` in all); such an
// extra thread ends as soon as its loop has another free thread again (or after a few idle
// seconds), so that a loop normally runs on one thread and its events are not handed between
// threads. Thus a blocked request never delays other connections or new accepts.
//
// Threads: start() and stop() from the owner's thread; context() and nextContext() from any thread;
// beginBlocking()/endBlocking() through BlockingScope on any thread (they count only on a loop's
// threads).
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class Reactor {
 public:
  explicit Reactor(int loops, int maxThreads = 1024);
  ~Reactor();  // stops, then waits for every thread
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  int loopCount() const { return static_cast<int>(loops_.size()); }
  boost::asio::io_context& context(int loop) { return loops_[static_cast<size_t>(loop)]->io; }
  // The loop for the next new connection (round robin).
  boost::asio::io_context& nextContext();

  // Starts one thread per loop.
  void start();
  // Stops running events and waits for every thread to end (a thread inside a handler ends when
  // the handler returns).
  void stop();

  // The calling thread of a loop begins/ends a wait on something slow. Nesting is counted by the
  // caller (BlockingScope); other threads are ignored.
  static void beginBlocking();
  static void endBlocking();
  // The loop of the calling thread (nullptr on other threads), and the same counting on behalf of
  // one of its threads, from any thread (a watcher that finds a thread stuck); `loop` is not null.
  // Unlike beginBlocking, the thread's held log lines stay held.
  static void* currentLoop();
  static void beginBlockingOf(void* loop);
  static void endBlockingOf(void* loop);

  // Threads alive now (for tests and benchmarks).
  int threadCount() const { return threads_.load(); }

 private:
  struct Loop {
    explicit Loop(Reactor& r) : owner(r), work(boost::asio::make_work_guard(io)) {}
    Reactor& owner;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::atomic<int> runnable{0};  // threads of this loop not inside a blocking wait
    // Extra threads that are not needed right now wait here for a while instead of ending, so that a
    // steady stream of blocking requests reuses them rather than starting a thread per request.
    std::mutex spareMu;
    std::condition_variable spareCv;
    int spares = 0;        // threads waiting as spares
    int spareWakeups = 0;  // spares asked to run again and not yet woken
    // Writes the log lines its threads held (see scheduleLogFlush).
    boost::asio::steady_timer logFlushTimer{io};
    std::atomic<bool> logFlushArmed{false};
  };

  static void scheduleLogFlush(void* loop);

  void runCore(Loop& loop);
  void runExtra(Loop& loop);
  void startExtraThread(Loop& loop);
  bool wakeSpare(Loop& loop);
  bool waitAsSpare(Loop& loop);
  void threadEnded();

  std::vector<std::unique_ptr<Loop>> loops_;
  const int maxThreads_;
  std::atomic<unsigned> next_{0};
  std::atomic<int> threads_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> core_;
  std::mutex exitMu_;
  std::condition_variable allExited_;
};

}  // namespace http
