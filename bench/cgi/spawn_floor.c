/* The physical floor under a CGI request: start a program with its output on a pipe, read the output
 * to its end, wait for the program. Runs WORKERS processes in parallel for SECONDS each and prints
 * the total number of runs per second and the spawners' own CPU time per run in microseconds.
 * Usage: spawn_floor PROGRAM WORKERS SECONDS */
#include <spawn.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int runOnce(const char* program) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char* argv[] = {(char*)program, NULL};
  pid_t pid;
  int rc = posix_spawn(&pid, program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buffer[4096];
  while (read(fds[0], buffer, sizeof buffer) > 0) {
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROGRAM WORKERS SECONDS\n", argv[0]);
    return 2;
  }
  const char* program = argv[1];
  int workers = atoi(argv[2]);
  double seconds = atof(argv[3]);
  int counts[2];
  if (pipe(counts) != 0) return 1;
  double start = now();
  for (int w = 0; w < workers; ++w) {
    if (fork() == 0) {
      long runs = 0;
      while (now() - start < seconds) {
        if (runOnce(program) != 0) _exit(1);
        ++runs;
      }
      struct rusage usage;
      getrusage(RUSAGE_SELF, &usage);
      long report[2] = {runs, usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
                                  usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec};
      if (write(counts[1], report, sizeof report) != sizeof report) _exit(1);
      _exit(0);
    }
  }
  close(counts[1]);
  long total = 0, cpu = 0, report[2];
  while (read(counts[0], report, sizeof report) == sizeof report) {
    total += report[0];
    cpu += report[1];
  }
  while (wait(NULL) > 0) {
  }
  printf("%.0f %.0f\n", total / (now() - start), total ? (double)cpu / total : 0.0);
  return 0;
}
