// The access log file: lines written in batches without a flush, rotation by reopening while threads
// record (nothing lost, nothing twice), and a reopen that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/access_log.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::TempDir;

// Passes the address of a local request, so `record` has to take what it needs from it before it
// returns.
void recordTarget(AccessLog& log, const std::string& target) {
  http::Request r;
  r.method = "GET";
  r.target = target;
  log.record(http::AnsweredRequest{"127.0.0.1", &r, {}, 200, 1});
}

// The targets of the lines of `text`, in order.
std::vector<std::string> targetsIn(const std::string& text) {
  std::vector<std::string> targets;
  // The searched text is 5 characters long, so the target starts at `at + 5` and runs to the next
  // space. In "GET /a HTTP/1.1" with its opening quote at 0, `end` is 7 and the length 7 - 0 - 5 =
  // 2, which gives "/a". A target with a space in it would be cut short.
  for (size_t at = text.find("\"GET "); at != std::string::npos; at = text.find("\"GET ", at + 1)) {
    size_t end = text.find(' ', at + 5);
    targets.push_back(text.substr(at + 5, end - at - 5));
  }
  return targets;
}

TEST(AccessLog, OpenFailsWithTheSystemsReason) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(AccessLog::open(dir.file("none/access.log"), error), nullptr);
  EXPECT_EQ(error, "open " + dir.file("none/access.log") + ": no such file or directory");
}

TEST(AccessLog, LinesReachTheFileWithinAboutASecond) {
  TempDir dir;
  std::string error;
  AccessLog* log = AccessLog::open(dir.file("access.log"), error);
  ASSERT_NE(log, nullptr) << error;
  recordTarget(*log, "/first");
  EXPECT_EQ(readFile(dir.file("access.log")), "") << "written at once, not in a batch";
  auto start = std::chrono::steady_clock::now();
  // Polls every 20 ms and stops at the first text, with 3 s as the upper bound so that a slow
  // machine has some room.
  while (readFile(dir.file("access.log")).empty() && std::chrono::steady_clock::now() - start < 3s)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(targetsIn(readFile(dir.file("access.log"))), std::vector<std::string>{"/first"});
}

// Four threads write 20,000 distinct targets each, 80,000 in all. The total alone would miss one
// lost line made up for by one doubled line; the set would then hold 79,999.
TEST(AccessLog, RotationWhileThreadsRecordLosesAndDoublesNothing) {
  TempDir dir;
  const std::string path = dir.file("access.log");
  std::string error;
  AccessLog* log = AccessLog::open(path, error);
  ASSERT_NE(log, nullptr) << error;
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < kLines; ++i) recordTarget(*log, "/" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  constexpr int kRotations = 5;
  for (int k = 1; k <= kRotations; ++k) {
    std::this_thread::sleep_for(3ms);
    // Renaming comes before reopening: the log still writes to the renamed file until `reopen`
    // creates a new one under the old name, which the next round needs in order to rename it.
    ASSERT_EQ(std::rename(path.c_str(), (path + "." + std::to_string(k)).c_str()), 0);
    log->reopen();
  }
  // Joined before the flush, so that the flush covers the last lines of the threads.
  for (std::thread& t : threads) t.join();
  log->flush();

  std::set<std::string> seen;
  size_t total = 0;
  // Rounds 1 to 5 read the rotated files, round 6 the current one.
  for (int k = 1; k <= kRotations + 1; ++k) {
    std::vector<std::string> targets = targetsIn(readFile(k <= kRotations ? path + "." + std::to_string(k) : path));
    total += targets.size();
    seen.insert(targets.begin(), targets.end());
  }
  EXPECT_EQ(total, size_t{kThreads * kLines});
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

TEST(AccessLog, AFailedReopenKeepsWritingToTheOpenFile) {
  TempDir dir;
  dir.mkdir("logs");
  std::string error;
  AccessLog* log = AccessLog::open(dir.file("logs/access.log"), error);
  ASSERT_NE(log, nullptr) << error;
  recordTarget(*log, "/before");
  // The folder goes away under the open file: its name can no longer be opened.
  ASSERT_EQ(std::rename(dir.file("logs").c_str(), dir.file("moved").c_str()), 0);
  // The folder "logs" is gone, so this open fails. Both lines must then be in the moved file, in
  // the order recorded.
  log->reopen();
  recordTarget(*log, "/after");
  log->flush();
  EXPECT_EQ(targetsIn(readFile(dir.file("moved/access.log"))), (std::vector<std::string>{"/before", "/after"}));
}

}  // namespace
}  // namespace brevant
