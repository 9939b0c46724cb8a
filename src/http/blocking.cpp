#include "http/blocking.h"

#include <algorithm>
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

// The blocking state of one thread. `mu` guards what the watcher reads and writes (scopes,
// countedBy, loop, since); `watched` and `registered` belong to the thread alone.
struct ThreadMarks {
  std::mutex mu;
  int scopes = 0;
  CountedBy countedBy = CountedBy::Nobody;  // who told the loop that this thread is away
  void* loop = nullptr;
  Clock::time_point since;  // start of the outermost watched stretch
  int watched = 0;
  bool registered = false;
};

thread_local ThreadMarks tMarks;

// Looks every millisecond at the threads inside a watched stretch; sleeps while there are none.
// Lock order: the watcher's mutex before a thread's.
class Watcher {
 public:
  static Watcher& instance() {
    static Watcher* watcher = new Watcher;  // never destroyed: threads may still use it at exit
    return *watcher;
  }

  void add(ThreadMarks* marks) {
    std::lock_guard lock(mu_);
    watched_.push_back(marks);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    if (watched_.size() == 1) cv_.notify_one();
  }

  void remove(ThreadMarks* marks) {
    std::lock_guard lock(mu_);
    watched_.erase(std::find(watched_.begin(), watched_.end(), marks));
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !watched_.empty(); });
      cv_.wait_for(lock, kWatchPeriod);
      Clock::time_point now = Clock::now();
      for (ThreadMarks* marks : watched_) relieveIfStuck(*marks, now);
    }
  }

  static void relieveIfStuck(ThreadMarks& marks, Clock::time_point now) {
    std::lock_guard lock(marks.mu);
    if (marks.countedBy != CountedBy::Nobody || now - marks.since < kStuckAfter) return;
    marks.countedBy = CountedBy::Watcher;
    Reactor::beginBlockingOf(marks.loop);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ThreadMarks*> watched_;
  bool started_ = false;
};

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
  if (--marks.scopes > 0 || marks.watched > 0) return;
  uncount(marks);
}

WatchedScope::WatchedScope() {
  ThreadMarks& marks = tMarks;
  if (marks.watched++ > 0) return;
  void* loop = Reactor::currentLoop();
  if (loop == nullptr) return;
  {
    std::lock_guard lock(marks.mu);
    marks.loop = loop;
    marks.since = Clock::now();
  }
  Watcher::instance().add(&marks);
  marks.registered = true;
}

WatchedScope::~WatchedScope() {
  ThreadMarks& marks = tMarks;
  if (--marks.watched > 0) return;
  if (marks.registered) {
    Watcher::instance().remove(&marks);
    marks.registered = false;
  }
  std::lock_guard lock(marks.mu);
  if (marks.scopes == 0) uncount(marks);
}

}  // namespace http
