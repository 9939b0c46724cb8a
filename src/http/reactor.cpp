#include "http/reactor.h"

#include <chrono>

#include "core/log.h"

namespace http {

namespace {

thread_local Reactor* tCurrentReactor = nullptr;

// An extra thread that found nothing to do for this long ends.
constexpr std::chrono::seconds kExtraThreadIdleLimit{3};

}  // namespace

Reactor::Reactor(int runnableTarget, int maxThreads)
    : work_(boost::asio::make_work_guard(io_)),
      runnableTarget_(runnableTarget < 1 ? 1 : runnableTarget),
      maxThreads_(maxThreads < runnableTarget_ ? runnableTarget_ : maxThreads) {}

Reactor::~Reactor() { stop(); }

Reactor* Reactor::current() { return tCurrentReactor; }

void Reactor::start() {
  for (int i = 0; i < runnableTarget_; ++i) {
    threads_.fetch_add(1);
    runnable_.fetch_add(1);
    core_.emplace_back([this] { runCore(); });
  }
}

void Reactor::stop() {
  if (stopping_.exchange(true)) return;
  work_.reset();
  io_.stop();
  for (std::thread& t : core_)
    if (t.joinable()) t.join();
  std::unique_lock lock(exitMu_);
  allExited_.wait(lock, [this] { return threads_.load() == 0; });
}

void Reactor::runCore() {
  tCurrentReactor = this;
  io_.run();
  tCurrentReactor = nullptr;
  runnable_.fetch_sub(1);
  std::lock_guard lock(exitMu_);
  threads_.fetch_sub(1);
  allExited_.notify_all();
}

void Reactor::runExtra() {
  tCurrentReactor = this;
  while (!io_.stopped()) {
    size_t ran = io_.run_one_for(kExtraThreadIdleLimit);
    if (io_.stopped()) break;
    int runnable = runnable_.load();
    // Idle for a while with enough threads free, or far more runnable threads than cores: leave.
    if ((ran == 0 && runnable > runnableTarget_) || runnable > 2 * runnableTarget_) break;
  }
  tCurrentReactor = nullptr;
  runnable_.fetch_sub(1);
  std::lock_guard lock(exitMu_);
  threads_.fetch_sub(1);
  allExited_.notify_all();
}

void Reactor::startExtraThread() {
  if (stopping_.load()) return;
  if (threads_.fetch_add(1) >= maxThreads_) {
    threads_.fetch_sub(1);
    return;
  }
  runnable_.fetch_add(1);
  try {
    std::thread([this] { runExtra(); }).detach();
  } catch (const std::exception& e) {
    runnable_.fetch_sub(1);
    threads_.fetch_sub(1);
    brevant::logf("http: cannot start a server thread: {}", e.what());
  }
}

void Reactor::beginBlocking() {
  if (runnable_.fetch_sub(1) - 1 < runnableTarget_) startExtraThread();
}

void Reactor::endBlocking() { runnable_.fetch_add(1); }

}  // namespace http
