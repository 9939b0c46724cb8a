#include "http/blocking.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http/reactor.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// A watched stretch longer than this counts as stuck.
constexpr auto kStuckAfter = std::chrono::milliseconds(2);
// How often the watcher looks while something is watched.
constexpr auto kWatchPeriod = std::chrono::milliseconds(1);

enum class CountedBy { Nobody, Scope, Watcher };

// The blocking state of one thread, known to the watcher from the thread's first watched stretch
// until the thread ends. `mu` guards everything but `watchDepth`, which belongs to the thread.
struct ThreadMarks {
  ThreadMarks() = default;
  ~ThreadMarks();
  std::mutex mu;
  int scopes = 0;
  CountedBy countedBy = CountedBy::Nobody;  // who told the loop that this thread is away
  bool watched = false;                     // inside a watched stretch on a loop's thread
  void* loop = nullptr;
  Clock::time_point since;  // start of the outermost watched stretch
  bool registered = false;
  int watchDepth = 0;
};

thread_local ThreadMarks tMarks;

// Looks every millisecond at the threads inside a watched stretch. After a while with nothing
// watched it sleeps until a stretch begins, so that an idle server does not tick.
// Lock order: the watcher's mutex before a thread's.
class Watcher {
 public:
  static Watcher& instance() {
    static Watcher* watcher = new Watcher;  // never destroyed: threads may still use it at exit
    return *watcher;
  }

  void add(ThreadMarks* marks) {
    std::lock_guard lock(mu_);
    threads_.push_back(marks);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }

  void remove(ThreadMarks* marks) {
    std::lock_guard lock(mu_);
    threads_.erase(std::find(threads_.begin(), threads_.end(), marks));
  }

  // A stretch began: wakes the watcher if it sleeps. Costs one atomic load otherwise.
  void stretchBegan() {
    if (!asleep_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mu_);
    asleep_.store(false, std::memory_order_relaxed);
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    int idleTicks = 0;
    for (;;) {
      cv_.wait_for(lock, kWatchPeriod);
      Clock::time_point now = Clock::now();
      bool anyWatched = false;
      for (ThreadMarks* marks : threads_) anyWatched |= relieveIfStuck(*marks, now);
      idleTicks = anyWatched ? 0 : idleTicks + 1;
      if (idleTicks < kTicksBeforeSleep) continue;
      // A stretch that begins after this store finds the watcher asleep and wakes it; one that
      // began before it was seen by the scan just made, or is seen by the one below.
      asleep_.store(true, std::memory_order_seq_cst);
      bool missed = false;
      for (ThreadMarks* marks : threads_) missed |= relieveIfStuck(*marks, Clock::now());
      if (!missed) cv_.wait(lock, [this] { return !asleep_.load(std::memory_order_relaxed); });
      asleep_.store(false, std::memory_order_relaxed);
      idleTicks = 0;
    }
  }

  // Returns whether the thread is inside a watched stretch.
  static bool relieveIfStuck(ThreadMarks& marks, Clock::time_point now) {
    std::lock_guard lock(marks.mu);
    if (!marks.watched) return false;
    if (marks.countedBy == CountedBy::Nobody && now - marks.since >= kStuckAfter) {
      marks.countedBy = CountedBy::Watcher;
      Reactor::beginBlockingOf(marks.loop);
    }
    return true;
  }

  static constexpr int kTicksBeforeSleep = 200;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ThreadMarks*> threads_;
  std::atomic<bool> asleep_{false};
  bool started_ = false;
};

ThreadMarks::~ThreadMarks() {
  if (registered) Watcher::instance().remove(this);
}

// Called with marks.mu held, once no scope of either kind is left.
void uncount(ThreadMarks& marks) {
  if (marks.countedBy == CountedBy::Scope) Reactor::endBlocking();
  if (marks.countedBy == CountedBy::Watcher) Reactor::endBlockingOf(marks.loop);
  marks.countedBy = CountedBy::Nobody;
}

}  // namespace

BlockingScope::BlockingScope() {
  ThreadMarks& marks = tMarks;
  std::lock_guard lock(marks.mu);
  if (marks.scopes++ > 0 || marks.countedBy != CountedBy::Nobody) return;
  marks.countedBy = CountedBy::Scope;
  Reactor::beginBlocking();
}

BlockingScope::~BlockingScope() {
  ThreadMarks& marks = tMarks;
  std::lock_guard lock(marks.mu);
  if (--marks.scopes > 0 || marks.watched) return;
  uncount(marks);
}

WatchedScope::WatchedScope() {
  ThreadMarks& marks = tMarks;
  if (marks.watchDepth++ > 0) return;
  void* loop = Reactor::currentLoop();
  if (loop == nullptr) return;
  if (!marks.registered) {
    Watcher::instance().add(&marks);
    marks.registered = true;
  }
  {
    std::lock_guard lock(marks.mu);
    marks.loop = loop;
    marks.since = Clock::now();
    marks.watched = true;
  }
  Watcher::instance().stretchBegan();
}

WatchedScope::~WatchedScope() {
  ThreadMarks& marks = tMarks;
  if (--marks.watchDepth > 0) return;
  std::lock_guard lock(marks.mu);
  if (!marks.watched) return;
  marks.watched = false;
  if (marks.scopes == 0) uncount(marks);
}

}  // namespace http
