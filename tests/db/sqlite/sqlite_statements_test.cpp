// The SQLite cursor's rows as its readers get them: which columns go out as views through the
// visitor's shortcuts, and that they stand for the same values as readRow gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/recording_visitor.h"
#include "db/sqlite/sqlite_database.h"
#include "db/sqlite/sqlite_statements.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

class SqliteCursorRows : public ::testing::Test {
 protected:
  void SetUp() override {
    lease = database.acquire(error);
    ASSERT_TRUE(lease) << error;
    ExecCounts counts;
    auto failure = runExecText(lease.connection(), R"(
        CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, d DATETIME, f BOOLEAN, n INTEGER);
        INSERT INTO t VALUES(42, 2.5, 'caffè', x'00ff', '2024-05-01 12:00:00', 1, NULL);
        INSERT INTO t VALUES(-7, 1e300, '', x'', 1700000000, 0, NULL);
        INSERT INTO t VALUES('x', 3, 2.5, 'text', 2.5, 'yes', NULL);)",
                               counts);
    ASSERT_FALSE(failure) << *failure;
  }

  // Each row of `sql` as the visitor saw it (checked against readRow on the way).
  std::vector<std::vector<std::string>> visitedRows(const char* sql) {
    auto cursor = prepareQueryText(lease.connection(), sql, error, lease.statements());
    EXPECT_TRUE(cursor) << error;
    if (!cursor) return {};
    auto rows = testing::recordedRows(*cursor);
    EXPECT_FALSE(cursor->failure()) << *cursor->failure();
    return rows;
  }

  testing_support::TempDir dir;
  SqliteDatabase database{dir.file("data.db")};
  std::string error;
  SqliteDatabase::Lease lease;
};

TEST_F(SqliteCursorRows, StoredKindsGoOutAsViewsAndDeclaredTypesAsValues) {
  const std::vector<std::vector<std::string>> expected = {
      {"0 integer int64 42", "1 real double 2.5", "2 text text caffè", "3 bytes bytes [0 255]",
       "4 value time 2024-05-01 12:00:00 +0000 UTC", "5 value bool true"},
      {"0 integer int64 -7", "1 real double 1e+300", "2 text text ", "3 bytes bytes []",
       "4 value time 2023-11-14 22:13:20 +0000 UTC", "5 value bool false"},
      // What a column holds decides, not what it was declared as (a REAL column keeps 3 as 3.0).
      {"0 text text x", "1 real double 3", "2 text text 2.5", "3 text text text", "4 real double 2.5",
       "5 text text yes"},
  };
  // Twice: the second run steps the statement kept in the cache.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(visitedRows("SELECT * FROM t ORDER BY rowid"), expected) << run;
}

TEST_F(SqliteCursorRows, ExpressionsHaveNoDeclaredType) {
  EXPECT_EQ(visitedRows("SELECT d AS copy, d || '' AS text, f + 0 AS number, NULL AS absent FROM t LIMIT 1"),
            (std::vector<std::vector<std::string>>{
                {"0 value time 2024-05-01 12:00:00 +0000 UTC", "1 text text 2024-05-01 12:00:00",
                 "2 integer int64 1"}}));
}

TEST_F(SqliteCursorRows, ACursorWithoutStatementHasNoColumnsAndNoRows) {
  auto cursor = prepareQueryText(lease.connection(), "-- nothing", error);
  ASSERT_TRUE(cursor) << error;
  EXPECT_EQ(cursor->columnCount(), 0u);
  EXPECT_FALSE(cursor->next());
}

}  // namespace
}  // namespace brevant
