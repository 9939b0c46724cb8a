#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// Sends standard error to a file for the life of the object (the logger writes to descriptor 2).
class CapturedStderr {
 public:
  CapturedStderr() : path_(dir_.file("stderr.txt")) {
    flushLog();
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    flushLog();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return readFile(path_); }

 private:
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// The lines written so far, each without its time prefix (which is checked on the way).
std::vector<std::string> linesOf(const std::string& text) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return lines;
}

// A thread that holds its lines, as an event loop does, counting the flushes it is asked for.
struct HoldingThread {
  int flushRequests = 0;
  static void schedule(void* self) { ++static_cast<HoldingThread*>(self)->flushRequests; }
};

TEST(Log, LinesAreWrittenAtOnceWithTheTimePrefix) {
  CapturedStderr err;
  logLine("* Server avviato");
  logf("[{}] {}", "GET", "/a b");
  EXPECT_EQ(linesOf(err.text()), (std::vector<std::string>{"* Server avviato", "[GET] /a b"}));
}

// Whatever a logged text holds, it stays one line: control characters (C0, DEL, C1) and the Unicode
// line and paragraph separators are written as escapes, held lines and fatal ones alike; every other
// character, quotes and backslashes included, is kept as it is.
TEST(Log, ControlCharactersAreWrittenEscaped) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"[GET] /x\r\n2026/12/16 09:00:00 [GET] /forged\x1b[31m",
       "[GET] /x\\r\\n2026/12/16 09:00:00 [GET] /forged\\x1b[31m"},
      {std::string("nul\0tab\tbell\adel\x7f", 17), "nul\\x00tab\\tbell\\x07del\\x7f"},
      {"nel\xC2\x85" "csi\xC2\x9b ls\xE2\x80\xA8ps\xE2\x80\xA9", "nel\\u0085csi\\u009b ls\\u2028ps\\u2029"},
      {"kept: \"q\" \\x41 \xC3\xA8 \xC2\xA0 \xE2\x80\xA7 \xE2\x9C\x85 \xF0\x9F\x97\x83\xEF\xB8\x8F \xFF\xC2",
       "kept: \"q\" \\x41 \xC3\xA8 \xC2\xA0 \xE2\x80\xA7 \xE2\x9C\x85 \xF0\x9F\x97\x83\xEF\xB8\x8F \xFF\xC2"},
      {"ends in a line feed\n", "ends in a line feed\\n"},
  };
  CapturedStderr err;
  std::vector<std::string> want;
  for (const Case& c : cases) {
    logLine(c.text);
    want.push_back(c.written);
  }
  HoldingThread holder;
  std::thread([&] {
    holdLogLines(&HoldingThread::schedule, &holder);
    logf("[GET] {}", "/held\n2026/12/16 09:00:00 forged");
    stopHoldingLogLines();
  }).join();
  want.push_back("[GET] /held\\n2026/12/16 09:00:00 forged");
  EXPECT_EQ(linesOf(err.text()), want);
}

TEST(Log, HeldLinesWaitForOneFlushAndKeepTheirOrder) {
  CapturedStderr err;
  HoldingThread holder;
  std::thread([&] {
    holdLogLines(&HoldingThread::schedule, &holder);
    logf("[GET] {}", "/1");
    logf("[FILE] {}", "/1");
    logLine("[GET] /2");
    EXPECT_EQ(err.text(), "") << "held lines were written before the flush";
    EXPECT_EQ(holder.flushRequests, 1) << "one flush is enough for a burst";
    flushLog();
    logLine("[GET] /3");
    EXPECT_EQ(holder.flushRequests, 2) << "a line after a flush asks again";
    stopHoldingLogLines();  // writes /3
    logLine("after");       // written at once again
  }).join();
  EXPECT_EQ(linesOf(err.text()), (std::vector<std::string>{"[GET] /1", "[FILE] /1", "[GET] /2", "[GET] /3", "after"}));
}

TEST(Log, ALineOfAnotherThreadWritesHeldLinesFirst) {
  CapturedStderr err;
  HoldingThread holder;
  std::thread([&] {
    holdLogLines(&HoldingThread::schedule, &holder);
    logLine("held");
    std::thread([] { logLine("from elsewhere"); }).join();
    EXPECT_EQ(linesOf(err.text()), (std::vector<std::string>{"held", "from elsewhere"}));
    writeStderr("usage\n");  // not a log line, but still in order
    logLine("held again");
    stopHoldingLogLines();
  }).join();
  std::string text = err.text();
  EXPECT_NE(text.find(" from elsewhere\nusage\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 11), "held again\n");
}

TEST(Log, ManyHeldLinesAreWrittenWithoutWaitingForTheFlush) {
  CapturedStderr err;
  HoldingThread holder;
  const std::string longText(1000, 'x');
  std::thread([&] {
    holdLogLines(&HoldingThread::schedule, &holder);
    for (int i = 0; i < 200; ++i) logLine(longText);
    EXPECT_FALSE(err.text().empty()) << "200 KB held in memory";
    stopHoldingLogLines();
  }).join();
  std::vector<std::string> lines = linesOf(err.text());
  EXPECT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) EXPECT_EQ(line, longText);
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  CapturedStderr err;
  std::vector<std::thread> threads;
  HoldingThread holders[2];
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      if (t < 2) holdLogLines(&HoldingThread::schedule, &holders[t]);
      std::string text(50 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 500; ++i) logLine(text);
      stopHoldingLogLines();
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> lines = linesOf(err.text());
  EXPECT_EQ(lines.size(), 2000u);
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line, std::string(line.size(), line[0]));
  }
}

}  // namespace
}  // namespace brevant
