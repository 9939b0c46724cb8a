#include "platform/usable_cores.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(UsableCores, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::usableCores(), CPU_COUNT(&all));
  // A thread of its own, since the mask is a thread's: restricted to one processor (as taskset -c N
  // or a container's cpuset would), it counts one whatever the machine has.
  int counted = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) == 0) counted = platform::usableCores();
  }).join();
  EXPECT_EQ(counted, 1);
}

}  // namespace
