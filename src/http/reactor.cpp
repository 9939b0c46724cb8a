#include "http/reactor.h"

#include <boost/asio/post.hpp>
#include <chrono>

#include "core/log.h"

namespace http {

namespace {

// The loop whose thread is calling, or nullptr.
thread_local void* tLoop = nullptr;

// An extra thread that found nothing to do for this long ends.
constexpr std::chrono::seconds kExtraThreadIdleLimit{3};
// A spare thread that nobody woke for this long ends.
constexpr std::chrono::seconds kSpareThreadIdleLimit{5};

// Log lines of a loop's thread are held while it runs events and written by one flush queued behind
// them, so that a burst of requests costs one write(2). The flush runs before the loop next waits for
// events. It is posted to the loop's shared queue (not deferred to this thread's own): should this
// thread stay busy in a long handler, another thread relieving the loop runs it.
void scheduleLogFlush(void* io) {
  boost::asio::post(*static_cast<boost::asio::io_context*>(io), [] { brevant::flushLog(); });
}

void enterLoop(void* loop, boost::asio::io_context& io) {
  tLoop = loop;
  brevant::holdLogLines(&scheduleLogFlush, &io);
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
  enterLoop(&loop, loop.io);
  loop.io.run();
  leaveLoop();
  loop.runnable.fetch_sub(1);
  threadEnded();
}

void Reactor::runExtra(Loop& loop) {
  enterLoop(&loop, loop.io);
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
  brevant::holdLogLines(&scheduleLogFlush, &loop->io);
}

void* Reactor::currentLoop() { return tLoop; }

void Reactor::beginBlockingOf(void* of) {
  auto* loop = static_cast<Loop*>(of);
  if (loop->runnable.fetch_sub(1) - 1 < 1) loop->owner.startExtraThread(*loop);
}

void Reactor::endBlockingOf(void* of) { static_cast<Loop*>(of)->runnable.fetch_add(1); }

}  // namespace http
