#include "http/reactor.h"

#include <chrono>

#include "base/log.h"

namespace http {

namespace {

// The loop whose thread is calling, or nullptr.
thread_local void* tLoop = nullptr;

// An extra thread that found nothing to do for this long ends.
constexpr std::chrono::seconds kExtraThreadIdleLimit{3};
// A spare thread that nobody woke for this long ends.
constexpr std::chrono::seconds kSpareThreadIdleLimit{5};

// How long a loop's threads may hold their log lines before they are written.
constexpr std::chrono::milliseconds kLogFlushDelay{1};

void enterLoop(void* loop, brevant::LogFlushScheduler schedule) {
  tLoop = loop;
  brevant::holdLogLines(schedule, loop);
}

void leaveLoop() {
  tLoop = nullptr;
  brevant::stopHoldingLogLines();
}

}  // namespace

Reactor::Reactor(int loops, int maxThreads) : maxThreads_(maxThreads) {
  if (loops < 1) loops = 1;
  for (int i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>(*this));
}

Reactor::~Reactor() { stop(); }

// Log lines of a loop's threads are held and written together at most a millisecond later, so that
// the requests of that millisecond cost one write(2) instead of one or two each. The flush is a timer
// of the loop rather than work queued behind the current events: answering one connection after
// another, a loop would otherwise write after every request. Any thread of the loop runs it, so a
// thread relieving a loop stuck in a long handler writes that handler's lines too.
void Reactor::scheduleLogFlush(void* of) {
  Loop& loop = *static_cast<Loop*>(of);
  if (loop.logFlushArmed.exchange(true)) return;  // armed already: that flush takes these lines too
  loop.logFlushTimer.expires_after(kLogFlushDelay);
  loop.logFlushTimer.async_wait([&loop](const boost::system::error_code&) {
    loop.logFlushArmed.store(false);
    brevant::flushLog();
  });
}

boost::asio::io_context& Reactor::nextContext() {
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io;
}

void Reactor::start() {
  for (auto& loop : loops_) {
    threads_.fetch_add(1);
    loop->runnable.fetch_add(1);
    Loop* l = loop.get();
    core_.emplace_back([this, l] { runCore(*l); });
  }
}

void Reactor::stop() {
  if (stopping_.exchange(true)) return;
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
    std::lock_guard lock(loop->spareMu);
    loop->spareCv.notify_all();
  }
  for (std::thread& t : core_)
    if (t.joinable()) t.join();
  std::unique_lock lock(exitMu_);
  allExited_.wait(lock, [this] { return threads_.load() == 0; });
  brevant::flushLog();  // a flush queued on a loop that stopped first
}

void Reactor::threadEnded() {
  std::lock_guard lock(exitMu_);
  threads_.fetch_sub(1);
  allExited_.notify_all();
}

void Reactor::runCore(Loop& loop) {
  enterLoop(&loop, &Reactor::scheduleLogFlush);
  loop.io.run();
  leaveLoop();
  loop.runnable.fetch_sub(1);
  threadEnded();
}

void Reactor::runExtra(Loop& loop) {
  enterLoop(&loop, &Reactor::scheduleLogFlush);
  while (!loop.io.stopped()) {
    loop.io.run_one_for(kExtraThreadIdleLimit);
    if (loop.io.stopped()) break;
    // Another thread of this loop is free: this one is not needed now; wait as a spare.
    if (loop.runnable.load() > 1 && !waitAsSpare(loop)) {
      leaveLoop();
      threadEnded();
      return;
    }
  }
  leaveLoop();
  loop.runnable.fetch_sub(1);
  threadEnded();
}

// Leaves the runnable count while parked. Returns true when woken to run again (the waker has counted
// this thread as runnable), false when the thread should end (idle too long or stopping).
bool Reactor::waitAsSpare(Loop& loop) {
  loop.runnable.fetch_sub(1);
  std::unique_lock lock(loop.spareMu);
  ++loop.spares;
  bool woken = loop.spareCv.wait_for(lock, kSpareThreadIdleLimit,
                                     [&] { return loop.spareWakeups > 0 || stopping_.load(); });
  --loop.spares;
  if (woken && loop.spareWakeups > 0) {
    --loop.spareWakeups;
    return true;
  }
  return false;
}

bool Reactor::wakeSpare(Loop& loop) {
  std::lock_guard lock(loop.spareMu);
  if (loop.spares <= loop.spareWakeups) return false;
  ++loop.spareWakeups;
  loop.runnable.fetch_add(1);
  loop.spareCv.notify_one();
  return true;
}

void Reactor::startExtraThread(Loop& loop) {
  if (stopping_.load()) return;
  if (wakeSpare(loop)) return;
  if (threads_.fetch_add(1) >= maxThreads_) {
    threads_.fetch_sub(1);
    return;
  }
  loop.runnable.fetch_add(1);
  try {
    std::thread([this, &loop] { runExtra(loop); }).detach();
  } catch (const std::exception& e) {
    loop.runnable.fetch_sub(1);
    threadEnded();
    brevant::logf("http: cannot start a server thread: {}", e.what());
  }
}

void Reactor::beginBlocking() {
  auto* loop = static_cast<Loop*>(tLoop);
  if (!loop) return;
  // Lines logged before a wait of unknown length must not wait with it.
  brevant::stopHoldingLogLines();
  beginBlockingOf(loop);
}

void Reactor::endBlocking() {
  auto* loop = static_cast<Loop*>(tLoop);
  if (!loop) return;
  endBlockingOf(loop);
  brevant::holdLogLines(&Reactor::scheduleLogFlush, loop);
}

void* Reactor::currentLoop() { return tLoop; }

void Reactor::beginBlockingOf(void* of) {
  auto* loop = static_cast<Loop*>(of);
  if (loop->runnable.fetch_sub(1) - 1 < 1) loop->owner.startExtraThread(*loop);
}

void Reactor::endBlockingOf(void* of) { static_cast<Loop*>(of)->runnable.fetch_add(1); }

}  // namespace http
