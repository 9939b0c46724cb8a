#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/process_settings.h"

namespace {

// Runs `body` in a forked child and returns its exit status, so that signal settings stay there.
int inChild(int (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SurviveBrokenPipes, AWriteToAGoneReaderFailsWithEpipe) {
  int status = inChild([] {
    ::signal(SIGPIPE, SIG_DFL);
    platform::surviveBrokenPipes();
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    ::close(fds[0]);
    if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) return 3;
    // A program started later gets the signal back at its default: a handler is reset by exec,
    // an ignored signal would not be.
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

void programHandler(int) {}

TEST(SurviveBrokenPipes, KeepsAHandlerTheProgramInstalled) {
  int status = inChild([] {
    ::signal(SIGPIPE, programHandler);
    platform::surviveBrokenPipes();
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler == programHandler ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(SurviveBrokenPipes, ReplacesAnInheritedIgnore) {
  int status = inChild([] {
    ::signal(SIGPIPE, SIG_IGN);  // as a parent that ignores it hands it down
    platform::surviveBrokenPipes();
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(RaiseOpenFileLimit, SoftLimitReachesTheHardLimit) {
  int status = inChild([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max > 64) limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    platform::raiseOpenFileLimit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    return after.rlim_cur == after.rlim_max ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
