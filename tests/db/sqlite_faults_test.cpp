// The shared SQLite handle under faults: files that cannot be used, locks held by other processes,
// many writers at once, and shutdown while a call holds the connection.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "db/database_startup.h"
#include "db/shared_sqlite.h"
#include "scripting/db/script_runner.h"
#include "sqlite_shell.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::ScriptRunner;
using testing::SqliteShell;
using testing::sqliteShellOutput;
using Clock = std::chrono::steady_clock;

class SqliteFaults : public ::testing::Test {
 protected:
  void SetUp() override { testing::useDatabaseIn(dir.path()); }
  void TearDown() override { setSharedSqliteDatabase(nullptr); }

  std::string dataPath() const { return dir.file("data.db"); }

  testing_support::TempDir dir;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` in a child process that has given up root's rights (file permissions then apply),
// and returns what it returned. Without root the work runs here.
std::string runUnprivileged(const std::function<std::string()>& work) {
  if (geteuid() != 0) return work();
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string result = setgid(65534) == 0 && setuid(65534) == 0 ? work() : "could not drop rights";
    (void)!write(out[1], result.data(), result.size());
    _exit(0);
  }
  close(out[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return result;
}

TEST_F(SqliteFaults, MissingBaseDirectoryFailsEachStatementUntilItExists) {
  testing::useDatabaseIn(dir.file("later"));
  ScriptRunner runner;
  EXPECT_EQ(runner.run("return sqlite_exec('CREATE TABLE t(v)')"),
            "false|\"unable to open database file: No such file or directory\"");
  EXPECT_EQ(runner.run("return sqlite_query('SELECT 1')"),
            "nil|\"unable to open database file: No such file or directory\"");
  dir.mkdir("later");
  EXPECT_EQ(runner.run("return sqlite_exec('CREATE TABLE t(v)')"), "{last_id=0,rows_affected=0}|nil");
  EXPECT_TRUE(std::filesystem::exists(dir.file("later/data.db")));
}

TEST_F(SqliteFaults, FileThatIsNoDatabaseFailsEachStatementUntilReplaced) {
  dir.write("data.db", std::string(4096, 'x'));
  ScriptRunner runner;
  EXPECT_EQ(runner.run("return sqlite_exec('SELECT 1')"), "false|\"file is not a database\"");
  EXPECT_EQ(runner.run("return sqlite_query('SELECT 1 AS n')"), "nil|\"file is not a database\"");
  std::filesystem::remove(dataPath());
  EXPECT_EQ(runner.run("return sqlite_query('SELECT 1 AS n')"), "{1={n=\"1\"}}|nil");
}

TEST_F(SqliteFaults, ReadOnlyFileCanBeReadButNotWritten) {
  sqliteShellOutput(dataPath(), "CREATE TABLE t(v); INSERT INTO t VALUES('kept');");
  chmod(dataPath().c_str(), 0444);
  std::string result = runUnprivileged([] {
    ScriptRunner runner;
    return runner.run("return sqlite_query('SELECT v FROM t')") + " / " +
           runner.run("return sqlite_exec(\"INSERT INTO t VALUES('new')\")");
  });
  EXPECT_EQ(result, "{1={v=\"kept\"}}|nil / false|\"attempt to write a readonly database\"");
}

TEST_F(SqliteFaults, BrokenConnectionIsReplaced) {
  ScriptRunner runner;
  ASSERT_EQ(runner.run("return sqlite_exec('CREATE TABLE old(v)')"), "{last_id=0,rows_affected=0}|nil");
  // Overwrite the open file in place: the kept connection now reads garbage.
  {
    std::ofstream garbage(dataPath(), std::ios::binary | std::ios::trunc);
    garbage << std::string(8192, 'x');
  }
  EXPECT_EQ(runner.run("return sqlite_exec('SELECT * FROM old')"), "false|\"file is not a database\"");
  // A fresh file: only a new connection sees it (the old one would write to the removed file).
  std::filesystem::remove(dataPath());
  EXPECT_EQ(runner.run("return sqlite_exec('CREATE TABLE fresh(v)')"), "{last_id=0,rows_affected=0}|nil");
  EXPECT_EQ(sqliteShellOutput(dataPath(), ".tables"), "fresh\n");
}

// SQLite's locks are not fair: a writer may starve behind a busy one and then fail with "database is
// locked" after the busy time-out, in either process. What must hold: every write reported as done is
// there, no other failure occurs, and the file stays sound.
TEST_F(SqliteFaults, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kRowsEach = 50;
  ScriptRunner setup;
  ASSERT_EQ(setup.run("return sqlite_exec('CREATE TABLE t(who TEXT, n INTEGER)')"), "{last_id=0,rows_affected=0}|nil");

  // An outside process writes at the same time, one statement per transaction.
  SqliteShell outside(dataPath());
  outside.send(".timeout 5000");
  std::vector<std::future<std::pair<int, std::string>>> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.push_back(std::async(std::launch::async, [w] {
      ScriptRunner runner;
      int done = 0;
      std::string otherFailures;
      for (int i = 0; i < kRowsEach; ++i) {
        std::string sql = "INSERT INTO t VALUES('thread" + std::to_string(w) + "', " + std::to_string(i) + ")";
        std::string result = runner.run("return sqlite_exec(\"" + sql + "\")");
        if (result.find("rows_affected=1") != std::string::npos) ++done;
        else if (result != "false|\"database is locked\"") otherFailures += result + "\n";
      }
      return std::make_pair(done, otherFailures);
    }));
  }
  for (int i = 0; i < kRowsEach; ++i) outside.send("INSERT INTO t VALUES('outside', " + std::to_string(i) + ");");
  outside.send(".print outside-done");
  ASSERT_TRUE(outside.waitForOutput("outside-done", std::chrono::seconds(120)));
  int written = kRowsEach;
  for (size_t at = 0; (at = outside.output().find("database is locked", at)) != std::string::npos; ++at) --written;
  for (auto& w : writers) {
    auto [done, otherFailures] = w.get();
    written += done;
    EXPECT_EQ(otherFailures, "");
  }
  EXPECT_GT(written, kRowsEach);

  ScriptRunner check;
  EXPECT_EQ(check.run("return sqlite_query('SELECT count(*) AS n, count(DISTINCT who || n) AS d FROM t')"),
            "{1={d=\"" + std::to_string(written) + "\",n=\"" + std::to_string(written) + "\"}}|nil");
  EXPECT_EQ(check.run("return sqlite_query('PRAGMA integrity_check')"), "{1={integrity_check=\"ok\"}}|nil");
}

TEST_F(SqliteFaults, LockHeldElsewhereIsWaitedForUpToFiveSeconds) {
  ScriptRunner runner;
  ASSERT_EQ(runner.run("return sqlite_exec('CREATE TABLE t(v)')"), "{last_id=0,rows_affected=0}|nil");
  SqliteShell holder(dataPath());
  holder.send("BEGIN EXCLUSIVE; INSERT INTO t VALUES('outside');");
  holder.send(".print locked");
  ASSERT_TRUE(holder.waitForOutput("locked"));

  // Released after a second: the statement waits and then succeeds.
  auto releaser = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.send("COMMIT;");
  });
  auto start = Clock::now();
  EXPECT_EQ(runner.run("return sqlite_exec(\"INSERT INTO t VALUES('inside')\")"), "{last_id=2,rows_affected=1}|nil");
  EXPECT_GE(secondsSince(start), 0.9);
  releaser.get();

  // Held for longer than the busy time-out: "database is locked" after about five seconds.
  holder.send("BEGIN EXCLUSIVE;");
  holder.send(".print locked-again");
  ASSERT_TRUE(holder.waitForOutput("locked-again"));
  start = Clock::now();
  EXPECT_EQ(runner.run("return sqlite_query('SELECT count(*) AS n FROM t')"), "nil|\"database is locked\"");
  EXPECT_GE(secondsSince(start), 4.9);
  holder.send("COMMIT;");
  holder.finish();
  EXPECT_EQ(runner.run("return sqlite_query('SELECT count(*) AS n FROM t')"), "{1={n=\"2\"}}|nil");
  EXPECT_EQ(runner.run("return sqlite_query('PRAGMA integrity_check')"), "{1={integrity_check=\"ok\"}}|nil");
}

TEST_F(SqliteFaults, ClosingWhileACallHoldsTheConnection) {
  ScriptRunner runner;
  ASSERT_EQ(runner.run("return sqlite_exec('CREATE TABLE t(v)')"), "{last_id=0,rows_affected=0}|nil");
  auto database = sharedSqliteDatabase();
  std::string error;
  auto lease = database->acquire(error);
  ASSERT_TRUE(lease);

  // A script waits for the connection while the shutdown closes the handle.
  auto waiting = std::async(std::launch::async, [] {
    ScriptRunner other;
    return other.run("return sqlite_exec(\"INSERT INTO t VALUES('late')\")");
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  database->close();
  EXPECT_EQ(waiting.get(), "false|\"sql: database is closed\"");

  // The call that holds the connection finishes its work.
  EXPECT_EQ(sqlite3_exec(lease.connection(), "INSERT INTO t VALUES('holder')", nullptr, nullptr, nullptr), SQLITE_OK);
  lease = SqliteDatabase::Lease();
  EXPECT_EQ(runner.run("return sqlite_query('SELECT 1')"), "nil|\"sql: database is closed\"");
  EXPECT_EQ(runner.run("local h = sqlite_open() return type(h), h.exec('SELECT 1')"),
            "\"table\"|false|\"sql: database is closed\"");
  EXPECT_EQ(sqliteShellOutput(dataPath(), "SELECT v FROM t;"), "holder\n");
}

}  // namespace
}  // namespace brevant
