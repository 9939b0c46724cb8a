// POSIX implementation of process.h: a child cloned with the parent's memory until it executes (as
// vfork), on a stack of the calling thread's own. Every child gets a process group of its own, so that ending
// a run reaches whatever the program started too. A child is reaped only after its group was signalled,
// while its zombie still holds the group id: the id cannot have been reused by then.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/system_error.h"
#include "platform/launch_slots.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running program's `cancelled` callback is asked.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(50);
// Poll interval when the kernel offers no process descriptor to wait on.
constexpr auto kExitCheckInterval = std::chrono::milliseconds(10);

// Process groups of the children being run, for endAllProcesses().
std::mutex runningMutex;
std::unordered_set<pid_t> runningGroups;

void registerRunning(pid_t pid) {
  std::lock_guard lock(runningMutex);
  runningGroups.insert(pid);
}

void unregisterRunning(pid_t pid) {
  std::lock_guard lock(runningMutex);
  runningGroups.erase(pid);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
  bool make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

std::string signalText(int sig) {
  const char* name = ::sigdescr_np(sig);
  std::string text = name ? name : "signal " + std::to_string(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// "exit status 3", "signal: killed", ... ; "" for a clean exit.
std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(status);
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool specHasNul(const ProcessSpec& spec) {
  if (hasNul(spec.program) || hasNul(spec.workingDirectory)) return true;
  for (const auto& a : spec.arguments)
    if (hasNul(a)) return true;
  for (const auto& e : spec.environment)
    if (hasNul(e)) return true;
  return false;
}

// Why a start failed, worded by the step that failed: a working directory that cannot be entered
// is reported as such, everything else against the program.
std::string startFailureText(const ProcessSpec& spec, int err) {
  if (!spec.workingDirectory.empty()) {
    struct stat st;
    if (::stat(spec.workingDirectory.c_str(), &st) != 0)
      return "chdir " + spec.workingDirectory + ": " + brevant::systemErrorReason(errno);
    if (!S_ISDIR(st.st_mode)) return "chdir " + spec.workingDirectory + ": " + brevant::systemErrorReason(ENOTDIR);
  }
  return "fork/exec " + spec.program + ": " + brevant::systemErrorReason(err);
}

// The program's path as the child must see it: the child changes its directory before it executes the
// program, so a relative path is first made absolute against ours.
bool absoluteProgramPath(const std::string& program, std::string& out, int& err) {
  if (!program.empty() && program.front() == '/') {
    out = program;
    return true;
  }
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) {
    err = errno;
    return false;
  }
  out = buffer;
  if (out.back() != '/') out.push_back('/');
  out += program;
  return true;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// How large the stack is that a child runs on until it executes its program (it makes a few system
// calls only).
constexpr size_t kChildStackSize = 64 * 1024;

// Everything the child does between its start and the program's, prepared beforehand: the child
// shares the parent's memory until it executes the program, so it may only make system calls.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workingDirectory = nullptr;  // null keeps ours
  int stdinFd = -1;                        // -1: the null device
  int stdoutFd = -1;
  int stderrFd = -1;
  int openMax = 0;  // descriptors to close where the kernel cannot close a range at once
  // Above 0: the child shares the parent's descriptor table and first makes a private one of the
  // descriptors below this number (which hold the three above).
  int privateBelow = 0;
  int failure = 0;             // set by the child: errno of the step that failed
  bool privateFailed = false;  // set by the child: the kernel could not give it a table of its own
};

// Signals a server commonly ignores, catches or blocks: the program gets them back as they come by
// default (a caught signal is reset by the execution itself; an ignored one would stay ignored).
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGCHLD,
                                     SIGALRM, SIGUSR1, SIGUSR2, SIGTTIN, SIGTTOU, SIGXFSZ};

// Makes `from` the descriptor `to` of the program.
bool placeDescriptor(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;  // dup2 would leave it closed on execution
  return ::dup2(from, to) == to;
}

// Closes every descriptor above the standard three; the server's sockets and files must not leak into
// programs that may outlive a request.
void closeFromThree(int openMax) {
  if (::close_range(3, ~0U, 0) == 0) return;
  for (int fd = 3; fd < openMax; ++fd) ::close(fd);  // kernels before 5.9
}

// The child, from its start to its program's: descriptors 0 from the input pipe or the null device, 1
// and 2 into the pipes, nothing else open; a process group of its own; no blocked signals. It ends
// with the program's execution, or with exit status 127 and the failure left in the plan.
__attribute__((no_sanitize("address"))) int runChild(void* argument) {
  auto& plan = *static_cast<ChildPlan*>(argument);
  // Until it has a table of its own, a child sharing the parent's must not touch a descriptor.
  if (plan.privateBelow > 0 && ::close_range(plan.privateBelow, ~0U, CLOSE_RANGE_UNSHARE) != 0) {
    plan.failure = errno != 0 ? errno : EINVAL;
    plan.privateFailed = true;
    ::_exit(127);
  }
  bool ok = ::setpgid(0, 0) == 0;
  if (ok && plan.stdinFd >= 0) ok = placeDescriptor(plan.stdinFd, 0);
  if (ok && plan.stdinFd < 0) {
    int fd = ::open("/dev/null", O_RDONLY);
    ok = fd >= 0 && placeDescriptor(fd, 0);
  }
  ok = ok && placeDescriptor(plan.stdoutFd, 1) && placeDescriptor(plan.stderrFd, 2);
  if (ok) closeFromThree(plan.openMax);
  ok = ok && (plan.workingDirectory == nullptr || ::chdir(plan.workingDirectory) == 0);
  if (ok) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig : kDefaultedSignals) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
  }
  plan.failure = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

// Clones the child of `plan` on `stack`; the parent waits until the child has executed its program or
// failed. Returns the child's pid, or -1 with `err` set (a child that failed has been reaped).
pid_t cloneChild(ChildPlan& plan, char* stack, int extraFlags, int& err) {
  // No handler of ours may run in the child while it shares our memory; it unblocks before executing.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  pid_t pid = ::clone(runChild, stack + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD | extraFlags, &plan);
  int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    err = cloneErr;
    return -1;
  }
  if (plan.failure != 0) {
    reap(pid);
    err = plan.failure;
    return -1;
  }
  return pid;
}

// The plan for a child that shares our descriptor table: its three descriptors moved onto the
// lease's slots. False when a move failed.
bool planOnSlots(const ChildPlan& plan, LaunchSlots::Lease& lease, ChildPlan& shared) {
  shared = plan;
  int* fds[] = {&shared.stdinFd, &shared.stdoutFd, &shared.stderrFd};
  for (int i = 0; i < LaunchSlots::kSlotsPerLease; ++i) {
    if (*fds[i] < 0) continue;
    *fds[i] = lease.place(i, *fds[i]);
    if (*fds[i] < 0) return false;
  }
  shared.privateBelow = lease.end();
  return true;
}

// Starts the child of `plan`; the parent waits until the child has executed its program or failed.
// The child runs on a stack this thread keeps for its next run: the C library's posix_spawn maps and
// unmaps one per call, and an unmapping in a process of many threads interrupts every core that runs
// one of them. Where it can, the child shares our descriptor table until it makes a small one of its
// own (launch_slots.h); otherwise it gets a copy of the whole table, which costs as many descriptors
// as the server has open.
// Returns the child's pid, or -1 with `err` set (a child that failed has been reaped).
pid_t launchChild(ChildPlan& plan, int& err) {
  thread_local std::unique_ptr<char[]> stack;
  if (!stack) stack = std::make_unique<char[]>(kChildStackSize);
  static const int openMax = static_cast<int>(std::clamp(::sysconf(_SC_OPEN_MAX), 1024L, 65536L));
  plan.openMax = openMax;
  static std::atomic<bool> privateTablesWork{true};
  if (privateTablesWork.load(std::memory_order_relaxed)) {
    LaunchSlots::Lease lease = LaunchSlots::take();
    ChildPlan shared;
    if (lease && planOnSlots(plan, lease, shared)) {
      pid_t pid = cloneChild(shared, stack.get(), CLONE_FILES, err);
      if (pid >= 0 || !shared.privateFailed) return pid;
      privateTablesWork.store(false, std::memory_order_relaxed);  // an older kernel: copy from now on
    }
  }
  return cloneChild(plan, stack.get(), 0, err);
}

// Writes to a pipe whose reader may be gone must fail with EPIPE, not end the server: SIGPIPE is held
// back on this thread for the run and a SIGPIPE it caused is taken off again afterwards.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_) {
      timespec zero{0, 0};
      while (::sigtimedwait(&pipeSet_, nullptr, &zero) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool raised_ = false;
};

// True once the child has ended; it is left a zombie (WNOWAIT) so its pid and group stay reserved.
bool childEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing to wait for: treat as ended rather than spin
  }
  return info.si_pid == pid;
}

int millisUntil(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// One running child and the parent's ends of its pipes.
class Run {
 public:
  Run(const ProcessSpec& spec, ProcessResult& result) : spec_(spec), result_(result) {}
  ~Run() {
    try {
      finish();
    } catch (...) {
      // Out of memory while ending: the child has been reaped by then; nothing else to undo.
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool start() {
    std::string path;
    int err = 0;
    if (specHasNul(spec_)) return failStart(EINVAL);
    if (!absoluteProgramPath(spec_.program, path, err)) return failStart(err);

    Pipe in, out, errp;
    if (spec_.input && !in.make()) return failStart(errno);
    if (!out.make() || !errp.make()) return failStart(errno);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec_.program.c_str()));
    for (const auto& a : spec_.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(spec_.environment.size() + 1);
    for (const auto& e : spec_.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    ChildPlan plan;
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    if (!spec_.workingDirectory.empty()) plan.workingDirectory = spec_.workingDirectory.c_str();
    plan.stdinFd = spec_.input ? in.read.get() : -1;
    plan.stdoutFd = out.write.get();
    plan.stderrFd = errp.write.get();
    pid_ = launchChild(plan, err);
    if (pid_ < 0) {
      result_.end = ProcessResult::End::StartFailed;
      result_.error = startFailureText(spec_, err);
      return false;
    }
    registerRunning(pid_);
    result_.end = ProcessResult::End::Ran;

    // The child's ends close with `in`, `out` and `errp`; the parent keeps the other ends.
    if (spec_.input) stdin_.reset(in.write.release());
    stdout_.reset(out.read.release());
    stderr_.reset(errp.read.release());
    if (stdin_.open()) ::fcntl(stdin_.get(), F_SETFL, O_NONBLOCK);
    return true;
  }

  // Moves bytes until the program has ended and its outputs are closed, or the run must stop.
  void collect() {
    auto nextCancelCheck = Clock::now() + kCancelCheckInterval;
    // Most programs end within milliseconds, and their end is seen with the end of their output and a
    // wait that no longer blocks. A program that runs longer, or whose outputs closed before it ended,
    // is waited on through a descriptor that becomes readable when it ends (opening one costs more
    // than the rest of the check); until then, and on kernels without one, its end is checked every
    // few milliseconds.
    const auto watchExitFrom = Clock::now() + kExitCheckInterval;
    bool exitWatchTried = false;
    std::optional<Clock::time_point> lingerUntil;
    if (spec_.input && spec_.input->empty()) stdin_.close();

    while (stdout_.open() || stderr_.open() || !ended_) {
      bool outputsOpen = stdout_.open() || stderr_.open();
      if (!ended_ && !exitWatchTried && (!outputsOpen || Clock::now() >= watchExitFrom)) {
        exitWatchTried = true;
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
      }
      pollfd fds[4];
      int count = 0;
      int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
      if (stdout_.open()) fds[outIdx = count++] = {stdout_.get(), POLLIN, 0};
      if (stderr_.open()) fds[errIdx = count++] = {stderr_.get(), POLLIN, 0};
      if (stdin_.open()) fds[inIdx = count++] = {stdin_.get(), POLLOUT, 0};
      if (!ended_ && pidfd_.open()) fds[pidIdx = count++] = {pidfd_.get(), POLLIN, 0};

      int timeout = -1;
      if (spec_.cancelled) timeout = millisUntil(nextCancelCheck);
      if (!ended_ && !pidfd_.open()) timeout = pickShorter(timeout, static_cast<int>(kExitCheckInterval.count()));
      if (lingerUntil) timeout = pickShorter(timeout, millisUntil(*lingerUntil));

      int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        if (outIdx >= 0 && fds[outIdx].revents) drain(stdout_, result_.output);
        if (errIdx >= 0 && fds[errIdx].revents) drain(stderr_, result_.errorOutput);
        if (inIdx >= 0 && fds[inIdx].revents) feed();
      }
      if (result_.output.size() + result_.errorOutput.size() > spec_.outputLimit) {
        result_.end = ProcessResult::End::OutputTooLarge;
        return;
      }
      if (!ended_ && (pidIdx < 0 || fds[pidIdx].revents) && childEnded(pid_)) {
        ended_ = true;
        // Nobody is left to read the input; whatever else holds the pipe is not owed it.
        stdin_.close();
        lingerUntil = Clock::now() + spec_.lingerAfterExit;
      }
      if (lingerUntil && Clock::now() >= *lingerUntil) return;
      if (spec_.cancelled && Clock::now() >= nextCancelCheck) {
        if (spec_.cancelled()) {
          result_.end = ProcessResult::End::Cancelled;
          return;
        }
        nextCancelCheck = Clock::now() + kCancelCheckInterval;
      }
    }
  }

  // Ends the program if it still runs and whatever is left in its group, reaps it, closes everything.
  void finish() {
    if (pid_ < 0) return;
    if (!ended_) terminate();
    ::kill(-pid_, SIGKILL);  // leftovers of the program; its zombie keeps the group id ours until reaped
    unregisterRunning(pid_);
    int status = reap(pid_);
    pid_ = -1;
    stdin_.close();
    stdout_.close();
    stderr_.close();
    pidfd_.close();

    std::string statusText = waitStatusText(status);
    switch (result_.end) {
      case ProcessResult::End::Cancelled:
        result_.error = "program ended: request cancelled (" + (statusText.empty() ? "exit status 0" : statusText) + ")";
        break;
      case ProcessResult::End::OutputTooLarge:
        result_.error = "program ended: output larger than " + std::to_string(spec_.outputLimit) + " bytes";
        break;
      default:
        result_.error = statusText;
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
    }
  }

  bool sigpipeSeen() const { return sigpipe_; }

 private:
  static int pickShorter(int a, int b) { return a < 0 ? b : std::min(a, b); }

  bool failStart(int err) {
    result_.end = ProcessResult::End::StartFailed;
    result_.error = "fork/exec " + spec_.program + ": " + brevant::systemErrorReason(err);
    return false;
  }

  void drain(Fd& fd, std::string& into) {
    char buffer[32768];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.close();
    }
  }

  void feed() {
    const std::string& input = *spec_.input;
    while (inputSent_ < input.size()) {
      ssize_t n = ::write(stdin_.get(), input.data() + inputSent_, input.size() - inputSent_);
      if (n > 0) {
        inputSent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0 && errno == EPIPE) sigpipe_ = true;
      break;  // the program stopped reading: the rest is dropped
    }
    stdin_.close();
  }

  // Asks the program's group to terminate, and kills it when the program is not gone in time.
  void terminate() {
    ::kill(-pid_, SIGTERM);
    auto deadline = Clock::now() + spec_.terminateGrace;
    while (!childEnded(pid_)) {
      if (Clock::now() >= deadline) {
        ::kill(-pid_, SIGKILL);
        return;
      }
      if (pidfd_.open()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, std::min(millisUntil(deadline), 100));
      } else {
        ::usleep(static_cast<useconds_t>(kExitCheckInterval.count() * 1000));
      }
    }
  }

  const ProcessSpec& spec_;
  ProcessResult& result_;
  pid_t pid_ = -1;
  Fd stdin_, stdout_, stderr_, pidfd_;
  size_t inputSent_ = 0;
  bool ended_ = false;
  bool sigpipe_ = false;
};

}  // namespace

ProcessResult runProcess(const ProcessSpec& spec) {
  ProcessResult result;
  std::optional<SigpipeBlock> sigpipe;
  if (spec.input && !spec.input->empty()) sigpipe.emplace();
  Run run(spec, result);
  if (run.start()) {
    run.collect();
    run.finish();
  }
  if (sigpipe && run.sigpipeSeen()) sigpipe->raised();
  return result;
}

void prepareProcessStarts() { LaunchSlots::reserve(); }

void endAllProcesses() {
  std::lock_guard lock(runningMutex);
  for (pid_t group : runningGroups) ::kill(-group, SIGKILL);
}

}  // namespace platform
