// Test helper: the sqlite3 command-line shell as an outside process on the same database file, fed
// line by line, so tests can hold locks from another process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace brevant::testing {

class SqliteShell {
 public:
  explicit SqliteShell(const std::string& databasePath);
  ~SqliteShell();  // closes its input and waits for the end
  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;

  // Sends one line (a statement or a dot command) to the shell.
  void send(const std::string& line);
  // Reads the shell's output until it holds `text`; false after `limit`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything the shell wrote so far (read by waitForOutput).
  const std::string& output() const { return seen_; }
  // Closes the input and waits for the shell to end; returns its exit status.
  int finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
};

// Runs `sql` through a fresh sqlite3 shell on `databasePath` and returns its standard output.
std::string sqliteShellOutput(const std::string& databasePath, const std::string& sql);

}  // namespace brevant::testing
