// Running a program to its end and collecting what it writes: how the CGI handler starts its programs
// (scripts' os.execute and io.popen start theirs through the C library, wrapped by the scripting layer
// only to reopen the signals the server blocks: program_starters.h). The interface is the same on every platform; process_posix.cpp implements it with
// clone, and another platform only adds its own implementation file.
//
// Threads: runProcess() may be called from many request threads at once; each call blocks its caller
// until the program has ended and is reaped. endAllProcesses() may be called from any thread, at any
// time, typically once when the process is about to exit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessSpec {
  // The program file. A relative path is taken against the server's current directory, not against
  // `workingDirectory`. It is also the program's own name (its first argument).
  std::string program;
  std::vector<std::string> arguments;  // the arguments after the program's own name
  std::string workingDirectory;        // "" keeps the server's current directory
  std::vector<std::string> environment;  // the complete environment, "NAME=value" each
  // Standard input. Without it the program reads the null device.
  std::optional<std::string> input;

  // Standard output and standard error together are kept up to this many bytes; a program that
  // writes more is ended and the run reports OutputTooLarge.
  size_t outputLimit = 64u << 20;
  // How long processes that the program left behind may keep its outputs open after it has ended
  // itself; then they are ended, and what was collected counts.
  std::chrono::milliseconds lingerAfterExit = std::chrono::seconds(2);
  // How long an ended run waits after asking the program to terminate before killing it.
  std::chrono::milliseconds terminateGrace = std::chrono::seconds(2);
  // Asked every few tens of milliseconds while the program runs; true ends the program and the run
  // reports Cancelled. May be empty (never cancelled).
  std::function<bool()> cancelled;
};

struct ProcessResult {
  enum class End {
    Ran,             // the program ran and ended by itself (with any exit code or signal)
    StartFailed,     // it never ran: missing, not executable, bad format, no access, bad directory
    Cancelled,       // `cancelled` said so and the program was ended
    OutputTooLarge,  // it wrote more than `outputLimit` and was ended
  };
  End end = End::StartFailed;
  // The exit code when the program exited normally; -1 when a signal ended it or it never ran.
  int exitCode = -1;
  std::string output;       // standard output, as collected
  std::string errorOutput;  // standard error, as collected
  // Empty when the program ran and exited with code 0. Otherwise what went wrong, as one line:
  // "fork/exec <program>: permission denied", "chdir <dir>: no such file or directory",
  // "exit status 3", "signal: killed", ...
  std::string error;
};

// Starts the program of `spec`, feeds its standard input, collects both outputs at once (a program
// that fills one pipe while the other is read never blocks), and waits for its end. The program runs
// in a process group of its own: when the run ends, every process still in that group is ended too,
// so nothing the program started outlives the call. The child is always reaped and every descriptor
// closed before the call returns. Never throws for failures of the program; they are in the result.
ProcessResult runProcess(const ProcessSpec& spec);

// Sets up, while the process is young, what makes later starts cheap (on POSIX: descriptor numbers
// low in the table, see launch_slots.h); runProcess() works without it, at a higher cost per start
// in a process with many descriptors open. Best called before the process opens its sockets.
void prepareProcessStarts();

// Kills every program that runProcess() is currently running, with everything in their process groups.
// For the last moment of a shutdown that ran out of time; the waiting runProcess() calls then return.
void endAllProcesses();

}  // namespace platform
