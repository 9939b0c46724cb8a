// The process runner against real child processes: shell scripts written into a temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using platform::ProcessResult;
using platform::ProcessSpec;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;
using End = ProcessResult::End;

// True when this process has no child left, running or zombie.
bool noChildrenLeft() {
  // A return of 0 means a child still runs, and a pid means a zombie was just reaped by this very
  // call; both count as left behind. Only -1 with ECHILD says there was nothing to wait for.
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// True once `pid` has ended: no such process, or a zombie waiting for init to reap it.
bool processGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // Signal 0 delivers nothing and only tests whether the pid exists. A zombie still passes that
    // test, so its state has to be read from /proc below.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name sits in parentheses and may itself hold spaces or a ')', so the search runs
    // from the end: in "12 (a) b) Z 1" the last ')' is followed by a space and then the state
    // letter.
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives up silently after 20 seconds, so a script that never gets going makes the calling test
// fail on its own checks instead of hanging.
void waitForFile(const std::string& path) {
  auto until = Clock::now() + std::chrono::seconds(20);
  while (::access(path.c_str(), F_OK) != 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Brackets each test with a count of open descriptors and a look for children, so a test has to
// close its descriptors and join its threads before its body ends.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the count, so that the descriptors it keeps open belong to the baseline
    // and are not taken for a leak in TearDown.
    platform::prepareProcessStarts();  // its descriptors are held for the process's life
    fdsBefore_ = testing_support::openFdCount(::getpid());
  }
  void TearDown() override {
    EXPECT_TRUE(noChildrenLeft()) << "a child process was left behind";
    EXPECT_EQ(testing_support::openFdCount(::getpid()), fdsBefore_) << "descriptors leaked";
  }

  std::string script(const std::string& name, const std::string& body, int mode = 0755) {
    return dir_.write(name, "#!/bin/sh\n" + body, mode);
  }

  // The environment holds nothing but PATH, which the scripts need to find head, cat, sleep and
  // touch. Tests add to the returned spec or overwrite its fields.
  ProcessSpec spec(const std::string& program) {
    ProcessSpec s;
    s.program = program;
    s.environment = {"PATH=/usr/bin:/bin"};
    return s;
  }

  TempDir dir_;
  int fdsBefore_ = 0;
};

TEST_F(ProcessTest, CollectsBothOutputsSeparately) {
  auto r = platform::runProcess(spec(script("p", "printf out; printf err >&2\n")));
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "out");
  EXPECT_EQ(r.errorOutput, "err");
}

TEST_F(ProcessTest, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 64 KiB blocks to each pipe in turn: a runner that reads only one pipe at a time blocks the
  // program on the other, full one.
  auto r = platform::runProcess(spec(script("p",
      "i=0; while [ $i -lt 48 ]; do head -c 65536 /dev/zero >&2; head -c 65536 /dev/zero; i=$((i+1)); done\n")));
  EXPECT_EQ(r.end, End::Ran);
  // 48 rounds of 64 KiB make 3145728 bytes on each pipe, so a lost or truncated block shows in the
  // size.
  EXPECT_EQ(r.output.size(), 48u * 65536);
  EXPECT_EQ(r.errorOutput.size(), 48u * 65536);
}

TEST_F(ProcessTest, FeedsInputWhileReadingOutput) {
  // More than any pipe buffer in both directions at once.
  std::string input;
  // Numbered lines up to at least 3 MiB: a chunk that is dropped, repeated or out of order changes
  // the text, which a run of equal bytes could hide.
  for (int i = 0; input.size() < 3u << 20; ++i) input += "line " + std::to_string(i) + "\n";
  auto s = spec(script("p", "cat\n"));
  s.input = input;
  auto r = platform::runProcess(s);
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.output, input);
}

TEST_F(ProcessTest, WithoutInputReadsTheNullDevice) {
  // cat meets the end of its input at once and the script goes on to echo. With the caller's own
  // standard input it could wait for a terminal.
  auto r = platform::runProcess(spec(script("p", "cat; echo end\n")));
  EXPECT_EQ(r.output, "end\n");
}

TEST_F(ProcessTest, ProgramThatIgnoresItsInputEndsCleanly) {
  // The unread input makes the write fail with a broken pipe; that must neither raise SIGPIPE in the
  // caller nor spoil the result.
  auto s = spec(script("p", "echo done\n"));
  s.input = std::string(4u << 20, 'x');
  auto r = platform::runProcess(s);
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.output, "done\n");
  // If the signal were merely blocked during the write, it would not end the test process but stay
  // pending, and this finds it.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

void catchNothing(int) {}

TEST_F(ProcessTest, ProgramStartsWithDefaultSignalsNoneBlockedInAGroupOfItsOwn) {
  // A server ignores SIGPIPE, catches its shutdown signals and blocks them on its threads; none of that
  // may reach a program. cat reports its own state: masks in hexadecimal, bit n-1 for signal n.
  struct sigaction ignore {}, caught {}, oldPipe {}, oldTerm {};
  ignore.sa_handler = SIG_IGN;
  caught.sa_handler = catchNothing;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &caught, &oldTerm), 0);
  // Blocked signals are inherited through both fork and exec, unlike handlers, which exec resets;
  // the mask therefore has to be cleared explicitly for the program.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // Run directly and not through a script, so that /proc/self is the started program itself, with
  // no shell in between that could change signal settings or add a process.
  auto s = spec("/bin/cat");
  s.arguments = {"/proc/self/status", "/proc/self/stat"};
  auto r = platform::runProcess(s);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);

  // Checked only after the mask and handlers are restored: a failing ASSERT leaves the function at
  // once and would otherwise pass the altered settings on to later tests.
  ASSERT_EQ(r.end, End::Ran) << r.error;
  // Looking for the newline before the name keeps "Pid" from matching inside "PPid". The 3 added
  // to the name's length covers newline, colon and tab: for "Pid" the value starts 6 characters
  // after the match.
  auto field = [&](const std::string& name) {
    size_t at = r.output.find("\n" + name + ":\t");
    if (at == std::string::npos) return std::string("missing");
    at += name.size() + 3;
    return r.output.substr(at, r.output.find('\n', at) - at);
  };
  EXPECT_EQ(field("SigBlk"), "0000000000000000");
  // SIGPIPE is 13 on Linux, so its bit is 12 and the mask tested is 0x1000. The other ignored
  // signals are not looked at.
  EXPECT_EQ(std::stoull(field("SigIgn"), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << field("SigIgn");
  EXPECT_EQ(field("SigCgt"), "0000000000000000");
  // /proc/self/stat: "pid (comm) state ppid pgrp ...": the group is the program's own pid.
  std::string stat = r.output.substr(r.output.rfind(')') + 2);
  std::string pid = field("Pid");
  unsigned long ppid = 0, pgrp = 0;
  // The state letter is read by %*c, which assigns nothing and is not counted, so a full match
  // returns 2 and not 3.
  ASSERT_EQ(std::sscanf(stat.c_str(), "%*c %lu %lu", &ppid, &pgrp), 2) << stat;
  EXPECT_EQ(std::to_string(pgrp), pid);
  EXPECT_EQ(ppid, static_cast<unsigned long>(::getpid()));
}

TEST_F(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* body;
    int code;
    const char* error;
  };
  // A non-zero exit or a death by signal is still End::Ran, since the program did start; the
  // signal cases have no exit code and report -1. In the scripts $$ is the shell's own pid.
  const Case cases[] = {
      {"echo page; exit 3\n", 3, "exit status 3"},
      {"exit 255\n", 255, "exit status 255"},
      {"kill -KILL $$\n", -1, "signal: killed"},
      {"kill -TERM $$\n", -1, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = platform::runProcess(spec(script("p", c.body)));
    EXPECT_EQ(r.end, End::Ran) << c.body;
    EXPECT_EQ(r.exitCode, c.code) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
  auto r = platform::runProcess(spec(script("q", "echo page; exit 3\n")));
  EXPECT_EQ(r.output, "page\n") << "output is kept on a non-zero exit";
}

TEST_F(ProcessTest, StartFailuresAreReportedWithTheirCause) {
  // Mode 0644 lacks the execute bit, so exec itself is refused even though the content is a valid
  // script.
  std::string plain = dir_.write("plain.exe", "#!/bin/sh\necho no\n", 0644);
  std::string garbage = dir_.write("garbage.exe", "not a program\n", 0755);
  std::string folder = dir_.mkdir("folder.exe");
  std::string good = script("good.exe", "echo yes\n");
  struct Case {
    std::string program;
    std::string workDir;
    std::string error;
  };
  // The prefix tells which step failed: chdir for the working directory, fork/exec for the
  // program. The last name is built with its length of 8, because a plain C string would stop at
  // the zero byte and ask for "bad".
  const Case cases[] = {
      {plain, "", "fork/exec " + plain + ": permission denied"},
      {garbage, "", "fork/exec " + garbage + ": exec format error"},
      {folder, "", "fork/exec " + folder + ": permission denied"},
      {dir_.file("missing.exe"), "", "fork/exec " + dir_.file("missing.exe") + ": no such file or directory"},
      {good, dir_.file("nowhere"), "chdir " + dir_.file("nowhere") + ": no such file or directory"},
      {good, good, "chdir " + good + ": not a directory"},
      {std::string("bad\0name", 8), "", "fork/exec " + std::string("bad\0name", 8) + ": invalid argument"},
  };
  for (const auto& c : cases) {
    auto s = spec(c.program);
    s.workingDirectory = c.workDir;
    auto r = platform::runProcess(s);
    EXPECT_EQ(r.end, End::StartFailed) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.output, "");
  }
}

TEST_F(ProcessTest, UsesExactlyTheGivenEnvironmentArgumentsAndDirectory) {
  dir_.mkdir("root");
  // An empty $HOME shows that nothing of the caller's environment comes through, and $# is 0
  // because the program's own path is $0 and not an argument. echo and pwd are built into the
  // shell, so the missing PATH does no harm.
  auto s = spec(script("p", "echo \"$A|$B|$HOME|$#|$0\"; pwd\n"));
  s.environment = {"A=1", "B=two words"};
  s.workingDirectory = dir_.file("root");
  auto r = platform::runProcess(s);
  EXPECT_EQ(r.output, "1|two words||0|" + dir_.file("p") + "\n" + dir_.file("root") + "\n");
}

TEST_F(ProcessTest, RelativeProgramIsFoundFromTheCallersDirectoryNotTheWorkingDirectory) {
  dir_.mkdir("site/folx");
  script("site/folx/run.exe", "pwd; echo right file\n");
  script("site/folx/site/folx/run.exe", "echo wrong file\n");  // where the working directory would lead
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  // The current directory belongs to the whole process, so it is put back right after the run,
  // before the results are checked.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto s = spec("site/folx/run.exe");
  // Resolved after the change of directory, the program's path would become
  // site/folx/site/folx/run.exe, where the decoy script lies.
  s.workingDirectory = "site/folx";
  auto r = platform::runProcess(s);
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_EQ(r.end, End::Ran) << r.error;
  EXPECT_EQ(r.output, dir_.file("site/folx") + "\nright file\n");
}

// Device and inode together name the open file, so a descriptor that keeps its number but now
// refers to another file is noticed.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(int fd) {
  struct stat st {};
  // A closed descriptor yields {0, 0}, so one that was closed before and after the run compares as
  // unchanged.
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// With many descriptors open (as a server with many connections has), a program still gets none of
// them, and the parent's own table, its standard descriptors above all, is as it was: a child that
// shares the table before it makes its own must not have changed it.
TEST_F(ProcessTest, ServerDescriptorsDoNotLeakIntoThePrograms) {
  int tempFile = ::open(dir_.write("t", "").c_str(), O_RDONLY);
  ASSERT_GE(tempFile, 3);
  std::vector<int> open;
  // dup clears close-on-exec on the copy, so an exec alone would hand these 300 to the program;
  // something in the start has to close them.
  for (int i = 0; i < 300; ++i) open.push_back(::dup(tempFile));  // deliberately without close-on-exec
  ASSERT_GE(open.back(), 300);
  const FileIdentity standard[] = {identityOf(0), identityOf(1), identityOf(2)};
  std::string checks;
  for (int fd : {tempFile, open[0], open[150], open.back()})
    checks += "[ -e /dev/fd/" + std::to_string(fd) + " ] && echo open || echo closed\n";
  // Both ways of setting up standard input are tried, the null device and a pipe; in the first cat
  // adds nothing to the four lines.
  for (bool withInput : {false, true}) {
    auto s = spec(script("p", checks + "cat\n"));
    if (withInput) s.input = "input\n";
    auto r = platform::runProcess(s);
    EXPECT_EQ(r.end, End::Ran) << r.error;
    EXPECT_EQ(r.output, std::string("closed\nclosed\nclosed\nclosed\n") + (withInput ? "input\n" : ""));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(identityOf(i) == standard[i]) << "descriptor " << i << " changed";
  for (int fd : open) {
    EXPECT_TRUE(identityOf(fd) == identityOf(tempFile)) << "descriptor " << fd << " changed";
    ::close(fd);
  }
  ::close(tempFile);
}

TEST_F(ProcessTest, ProgramThatClosesItsOutputsEarlyIsStillWaitedFor) {
  // The script closes both outputs 0.3 seconds before it exits, so the end of both pipes must not
  // be taken for the end of the program, or status 4 would be lost.
  auto r = platform::runProcess(spec(script("p", "echo early; exec >&- 2>&-; sleep 0.3; exit 4\n")));
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.output, "early\n");
  EXPECT_EQ(r.error, "exit status 4");
}

TEST_F(ProcessTest, LeftoverProcessHoldingThePipesIsEndedAfterTheLinger) {
  std::string pidFile = dir_.file("grandchild.pid");
  // The background sleep inherits both outputs, so the pipes do not reach their end when the shell
  // exits; reading on until then would take 60 seconds.
  auto s = spec(script("p", "sleep 60 & echo $! > " + pidFile + "; echo done\n"));
  s.lingerAfterExit = std::chrono::milliseconds(200);
  auto start = Clock::now();
  auto r = platform::runProcess(s);
  // The bound is far below the 60 seconds of the sleep and far above the linger of 200 ms, which
  // leaves room for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "done\n");
  pid_t grandchild = std::atoi(testing_support::readFile(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  // The grandchild is not this process's child and cannot be waited for here, hence the look at
  // /proc, which accepts a zombie too.
  EXPECT_TRUE(processGone(grandchild));
}

TEST_F(ProcessTest, BackgroundProcessWithClosedOutputsDoesNotOutliveTheRun) {
  std::string pidFile = dir_.file("bg.pid");
  // With its outputs sent to /dev/null the sleep does not hold the pipes open, so here no delayed
  // end of output hints that something was left running.
  auto r = platform::runProcess(spec(script("p", "sleep 60 >/dev/null 2>&1 & echo $! > " + pidFile + "\n")));
  EXPECT_EQ(r.end, End::Ran);
  pid_t background = std::atoi(testing_support::readFile(pidFile).c_str());
  ASSERT_GT(background, 0);
  EXPECT_TRUE(processGone(background));
}

TEST_F(ProcessTest, CancellationEndsAProgramThatNeverExits) {
  struct Case {
    const char* name;
    const char* body;
  };
  // The second program ignores SIGTERM and has to be killed after the grace time; its child keeps
  // the pipes open.
  const Case cases[] = {
      {"sleeper", "echo started; touch started; sleep 60\n"},
      {"stubborn", "trap '' TERM; echo started; (sleep 60) & touch started; while :; do sleep 0.05; done\n"},
  };
  for (const auto& c : cases) {
    // Atomic because the client thread sets it while runProcess asks for it through the callback.
    std::atomic<bool> cancel{false};
    auto s = spec(script(c.name, c.body));
    // A folder for each case, so that the file "started" of the first cannot trigger the
    // cancellation of the second too early. It must be set before the thread starts, which reads
    // it through a reference.
    s.workingDirectory = dir_.mkdir(std::string("run-") + c.name);
    s.cancelled = [&] { return cancel.load(); };
    s.terminateGrace = std::chrono::milliseconds(300);
    std::thread client([&] {
      // The scripts echo before they touch the file, so once it exists the expected output has
      // already been written and cancelling cannot cut it off.
      waitForFile(s.workingDirectory + "/started");
      cancel = true;
    });
    auto r = platform::runProcess(s);
    client.join();
    EXPECT_EQ(r.end, End::Cancelled) << c.name;
    EXPECT_NE(r.error.find("request cancelled"), std::string::npos) << r.error;
    EXPECT_EQ(r.output, "started\n") << c.name;
  }
}

TEST_F(ProcessTest, OutputPastTheLimitEndsTheProgram) {
  auto s = spec(script("p", "while :; do head -c 65536 /dev/zero; done\n"));
  s.outputLimit = 1u << 20;
  auto r = platform::runProcess(s);
  EXPECT_EQ(r.end, End::OutputTooLarge);
  EXPECT_EQ(r.error, "program ended: output larger than 1048576 bytes");
  // Output may pass the limit by at most one block of 65536 bytes, giving 1114112 in all; what was
  // collected before the end is kept, not discarded.
  EXPECT_LE(r.output.size(), (1u << 20) + 65536);
}

TEST_F(ProcessTest, EndAllProcessesKillsRunningPrograms) {
  auto s = spec(script("p", "echo started; touch started; sleep 60\n"));
  s.workingDirectory = dir_.path();
  std::thread killer([&] {
    waitForFile(dir_.file("started"));
    platform::endAllProcesses();
  });
  auto r = platform::runProcess(s);
  killer.join();
  // Seen from the run, this is a program that died by a signal, the same result as a script that
  // kills itself, and not End::Cancelled.
  EXPECT_EQ(r.end, End::Ran);
  EXPECT_EQ(r.error, "signal: killed");
  EXPECT_EQ(r.output, "started\n");
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirOutputsApart) {
  std::string program = script("p", "cat; echo \"$N\"\n");
  std::vector<std::thread> threads;
  // More at once than there are children sharing the table at a time (the rest copy it).
  constexpr int kRuns = 40;
  // Sized in advance so that each thread writes to an element of its own without a lock; growing
  // the vector meanwhile would move the elements under the other threads.
  std::vector<ProcessResult> results(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      auto s = spec(program);
      s.environment.push_back("N=" + std::to_string(i));
      // Length, fill byte and N all differ from run to run, so bytes that stray between runs show
      // up: run 2 must return 100002 times 'c' and then "2".
      s.input = std::string(100000 + i, static_cast<char>('a' + i));
      results[i] = platform::runProcess(s);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i)
    EXPECT_EQ(results[i].output, std::string(100000 + i, static_cast<char>('a' + i)) + std::to_string(i) + "\n");
}

}  // namespace
