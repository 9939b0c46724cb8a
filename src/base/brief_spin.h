// Waiting on the CPU, for a few microseconds, for something another thread is about to finish. A
// thread that goes to sleep on a lock instead pays for two context switches and a cross-core wake-up
// (costly in a virtual machine), and the connections of its event loop wait meanwhile; when the holder
// keeps the thing only a little longer than that, a short spin is far cheaper. Past the limit the
// caller falls back to sleeping.
#pragma once

#include <chrono>

namespace brevant {

// A hint to the CPU that this is a spin loop (it saves power and yields to a sibling hyperthread).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins while busy() holds, at most about `limit`. Returns whether busy() stopped holding.
template <class Busy>
bool spinWhile(Busy busy, std::chrono::microseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + limit;
  for (unsigned i = 1; busy(); ++i) {
    cpuRelax();
    // The clock is read now and then only: a pause is some tens of nanoseconds.
    if (i % 64 == 0 && Clock::now() >= until) return false;
  }
  return true;
}

}  // namespace brevant
