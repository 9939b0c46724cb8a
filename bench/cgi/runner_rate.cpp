// The process runner alone: platform::runProcess of a program in WORKERS threads for SECONDS, with the
// server's own environment and a working directory, as serveCGI runs it. Prints runs per second and
// the process's own CPU time per run in microseconds.
// Usage: runner_rate PROGRAM WORKERS SECONDS
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM WORKERS SECONDS\n", argv[0]);
    return 2;
  }
  const int workers = std::atoi(argv[2]);
  const std::chrono::duration<double> length(std::atof(argv[3]));
  std::atomic<long> runs{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      platform::ProcessSpec spec;
      spec.program = argv[1];
      spec.workingDirectory = ".";
      for (char** e = environ; *e; ++e) spec.environment.emplace_back(*e);
      spec.cancelled = [] { return false; };
      while (std::chrono::steady_clock::now() - start < length) {
        if (platform::runProcess(spec).output.empty()) failed = true;
        ++runs;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) {
    std::fprintf(stderr, "a run produced no output\n");
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  double cpuMicros = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
                     usage.ru_stime.tv_usec;
  std::printf("%.0f %.0f\n", runs / took.count(), runs ? cpuMicros / runs : 0.0);
  return 0;
}
