#include "http/reactor.h"

#include <chrono>

#include "core/log.h"

namespace http {

namespace {

// The loop whose thread is calling, or nullptr.
thread_local void* tLoop = nullptr;

// An extra thread that found nothing to do for this long ends.
constexpr std::chrono::seconds kExtraThreadIdleLimit{3};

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
  }
  for (std::thread& t : core_)
    if (t.joinable()) t.join();
  std::unique_lock lock(exitMu_);
  allExited_.wait(lock, [this] { return threads_.load() == 0; });
}

void Reactor::threadEnded() {
  std::lock_guard lock(exitMu_);
  threads_.fetch_sub(1);
  allExited_.notify_all();
}

void Reactor::runCore(Loop& loop) {
  tLoop = &loop;
  loop.io.run();
  tLoop = nullptr;
  loop.runnable.fetch_sub(1);
  threadEnded();
}

void Reactor::runExtra(Loop& loop) {
  tLoop = &loop;
  while (!loop.io.stopped()) {
    loop.io.run_one_for(kExtraThreadIdleLimit);
    if (loop.io.stopped()) break;
    // Another thread of this loop is free: this one is not needed any more.
    if (loop.runnable.load() > 1) break;
  }
  tLoop = nullptr;
  loop.runnable.fetch_sub(1);
  threadEnded();
}

void Reactor::startExtraThread(Loop& loop) {
  if (stopping_.load()) return;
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
  if (loop->runnable.fetch_sub(1) - 1 < 1) loop->owner.startExtraThread(*loop);
}

void Reactor::endBlocking() {
  auto* loop = static_cast<Loop*>(tLoop);
  if (loop) loop->runnable.fetch_add(1);
}

}  // namespace http
