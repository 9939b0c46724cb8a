/*
 * Follows the shared SQLite handle through startup, first use and closing, with scripts as the
 * observer. The handle is shared state that outlives a single test, so each test that touches it
 * sets or clears it itself.
 */
#include "db/database_startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/shared_sqlite.h"
#include "scripting/db/script_runner.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::ScriptRunner;

// The base is cleaned together with the file name: "a/../.." reduces to "..", giving "../data.db".
TEST(SqliteDataPath, JoinsLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {".", "data.db"},           {"", "data.db"},
      {"site", "site/data.db"},   {"/srv/site/", "/srv/site/data.db"},
      {"a//b/./c/..", "a/b/data.db"}, {"../up", "../up/data.db"},
      {"/", "/data.db"},          {"/../x", "/x/data.db"},
      {"..", "../data.db"},       {"a/../..", "../data.db"},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(sqliteDataPath(base), expected) << base;
}

TEST(InitDatabases, CreatesTheHandleWithoutTouchingTheDisk) {
  testing_support::TempDir dir;
  Config config;
  // The extra "/./" shows that the logged path is the cleaned one.
  config.BaseDir = dir.path() + "/./";
  ::testing::internal::CaptureStderr();
  initDatabases(config);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\U0001F5C3\uFE0F SQLite: \u2705 attivo (" + dir.path() + "/data.db)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\U0001F525 Firebird SQL: \u274C non attivo (usa --firebird per abilitarlo)\n"), std::string::npos)
      << log;
  // Startup only prepares the handle; the file appears with the first statement, run below.
  EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));

  ScriptRunner runner;
  EXPECT_EQ(runner.run("return sqlite_exec('CREATE TABLE t(v)')"), "{last_id=0,rows_affected=0}|nil");
  EXPECT_TRUE(std::filesystem::exists(dir.file("data.db")));

  closeDatabases();
  closeDatabases();  // a second close changes nothing
  // A closed handle is still present: scripts get the "closed" error, not the "non disponibile"
  // one of an absent handle, and sqlite_open still returns a value.
  EXPECT_EQ(runner.run("return sqlite_exec('SELECT 1')"), "false|\"sql: database is closed\"");
  EXPECT_EQ(runner.run("return sqlite_open() ~= nil"), "true");
  // Clears the handle so that later tests do not inherit a closed one.
  setSharedSqliteDatabase(nullptr);
}

TEST(InitDatabases, AbsentHandleAnswersEveryFunction) {
  setSharedSqliteDatabase(nullptr);
  closeDatabases();  // nothing to close
  ScriptRunner runner;
  EXPECT_EQ(runner.run("return sqlite_open()"), "nil|\"SQLite3 non disponibile\"");
  EXPECT_EQ(runner.run("return sqlite_exec('SELECT 1')"), "false|\"SQLite3 non disponibile\"");
  EXPECT_EQ(runner.run("return db_query('SELECT 1')"), "nil|\"SQLite3 non disponibile\"");
  // The missing handle is reported even without an argument, so it takes precedence over the
  // argument check.
  EXPECT_EQ(runner.run("return sqlite_exec()"), "false|\"SQLite3 non disponibile\"");
  EXPECT_EQ(runner.run("return sqlite_close()"), "true|nil");
}

}  // namespace
}  // namespace brevant
