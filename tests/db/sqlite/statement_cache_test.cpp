// Prepared statements kept between queries: the cache itself over an in-memory database, and scripts
// running the same SQL text again while the schema and other processes change the file.
#include "db/sqlite/statement_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/shared_sqlite.h"
#include "db/sqlite_shell.h"
#include "scripting/db/script_runner.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  return statement;
}

TEST(SqliteStatementCache, LendsEachStatementOnceKeepsABoundedNumberAndFinalizesAll) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    SqliteStatementCache cache;
    EXPECT_EQ(cache.take("SELECT 1").statement, nullptr);
    for (size_t i = 0; i <= SqliteStatementCache::kCapacity; ++i) {
      std::string sql = "SELECT " + std::to_string(i);
      cache.giveBack({sql, prepare(db, sql)});
    }
    // The first one given back went when the cache was full; the rest are there, each lent once.
    EXPECT_EQ(cache.take("SELECT 0").statement, nullptr);
    SqliteStatementCache::Entry lent = cache.take("SELECT 1");
    ASSERT_NE(lent.statement, nullptr);
    EXPECT_EQ(lent.sql, "SELECT 1");
    EXPECT_EQ(cache.take("SELECT 1").statement, nullptr);
    // A statement given back on a row is reset: it runs from its start again.
    ASSERT_EQ(sqlite3_step(lent.statement), SQLITE_ROW);
    cache.giveBack(std::move(lent));
    lent = cache.take("SELECT 1");
    ASSERT_EQ(sqlite3_step(lent.statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(lent.statement, 0), 1);
    cache.giveBack(std::move(lent));
  }
  // sqlite3_close refuses while any statement is left unfinalized.
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

class KeptStatements : public ::testing::Test {
 protected:
  void SetUp() override { testing::useDatabaseIn(dir.path()); }
  void TearDown() override { setSharedSqliteDatabase(nullptr); }

  testing_support::TempDir dir;
  testing::ScriptRunner runner;
};

TEST_F(KeptStatements, SameTextFollowsSchemaChanges) {
  const std::string query = "return q('SELECT * FROM t')";
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"x('CREATE TABLE t(a); INSERT INTO t VALUES (1)')", "{1={a=\"1\"}}|nil"},
      {"x('ALTER TABLE t ADD COLUMN b BOOLEAN; UPDATE t SET b = 1')", "{1={a=\"1\",b=\"true\"}}|nil"},
      // Same column names, other declared types: the values follow the new types.
      {"x('DROP TABLE t; CREATE TABLE t(a DATETIME, b); INSERT INTO t VALUES (0, 1)')",
       "{1={a=\"1970-01-01 00:00:00 +0000 UTC\",b=\"1\"}}|nil"},
      {"x('DROP TABLE t')", "nil|\"no such table: t\""},
      {"x('CREATE TABLE t(c TEXT); INSERT INTO t VALUES (NULL), (\\'z\\')')", "{1={},2={c=\"z\"}}|nil"},
  };
  for (const auto& [change, expected] : steps) {
    EXPECT_EQ(runner.run(change), "") << change;
    // Twice: the first run may prepare the text afresh, the second takes the kept statement.
    EXPECT_EQ(runner.run(query), expected) << "after " << change;
    EXPECT_EQ(runner.run(query), expected) << "again after " << change;
  }
}

TEST_F(KeptStatements, RepeatedTextsGiveTheSameResultEachTime) {
  const std::pair<const char*, const char*> cases[] = {
      // Only the last statement of a text runs; such texts are not kept, and nothing else runs again.
      {"return q('SELECT 1 AS a; SELECT 2 AS b')", "{1={b=\"2\"}}|nil"},
      // A statement that fails while stepping fails again.
      {"return q('SELECT abs(-9223372036854775807 - 1) AS n')", "nil|\"integer overflow\""},
      {"return q('SELECT 5 AS n WHERE 0')", "{}|nil"},
      {"return q('  SELECT 6 AS n  ')", "{1={n=\"6\"}}|nil"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& [code, expected] : cases) EXPECT_EQ(runner.run(code), expected) << code;
  }
}

TEST_F(KeptStatements, KeptStatementsHoldNoLockOnTheFile) {
  ASSERT_EQ(runner.run("x('CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3)')"), "");
  ASSERT_EQ(runner.run("return #q('SELECT a FROM t')"), "3");
  ASSERT_EQ(runner.run("return #q('SELECT a FROM t')"), "3");
  // Another process may take the whole file at once (its busy time-out is 0).
  EXPECT_EQ(testing::sqliteShellOutput(dir.file("data.db"), "BEGIN EXCLUSIVE; INSERT INTO t VALUES (4); COMMIT; SELECT 'ok';"),
            "ok\n");
  EXPECT_EQ(runner.run("return #q('SELECT a FROM t')"), "4");
}

}  // namespace
}  // namespace brevant
