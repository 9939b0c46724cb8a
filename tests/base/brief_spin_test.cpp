#include "base/brief_spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(SpinWhile, EndsWhenAnotherThreadIsDoneOrAtTheLimit) {
  std::atomic<bool> busy{true};
  std::thread other([&] {
    std::this_thread::sleep_for(1ms);
    busy = false;
  });
  // A limit far past the other thread's work: the spin ends because the work ended.
  EXPECT_TRUE(brevant::spinWhile([&] { return busy.load(); }, std::chrono::microseconds(10s)));
  other.join();

  // Nothing ends the work: the spin gives up once the limit has passed, not before.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(brevant::spinWhile([] { return true; }, 200us));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200us);

  // Work already done: no spin at all.
  EXPECT_TRUE(brevant::spinWhile([] { return false; }, 0us));
}

}  // namespace
