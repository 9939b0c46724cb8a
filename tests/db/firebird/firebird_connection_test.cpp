// The Firebird cursor's rows as its readers get them, against the real server on 127.0.0.1:3050
// (skipped when none answers): which columns go out as views through the visitor's shortcuts, and
// that they stand for the same values as readRow gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/firebird/connection_settings.h"
#include "db/firebird/firebird_handle.h"
#include "db/firebird/firebird_test_support.h"
#include "db/recording_visitor.h"

namespace firebird_testing {
namespace {

// Each row of `sql` as the visitor saw it (checked against readRow on the way), then "error: ..."
// when the query failed.
std::vector<std::vector<std::string>> visitedRows(brevant::FirebirdHandle& handle, const std::string& sql) {
  std::string error;
  std::unique_ptr<brevant::FirebirdCursor> cursor = handle.query(sql, error);
  if (!cursor) return {{"error: " + error}};
  auto rows = brevant::testing::recordedRows(*cursor);
  if (!cursor->finish(error)) rows.push_back({"error: " + error});
  return rows;
}

std::unique_ptr<brevant::FirebirdHandle> openHandle(const TestDatabase& db, const std::string& options) {
  std::string error;
  auto settings = brevant::parseFirebirdSettings("SYSDBA", password(), "localhost:3050",
                                                 db.scriptPath() + options, error);
  EXPECT_TRUE(settings) << error;
  if (!settings) return nullptr;
  auto handle = brevant::FirebirdHandle::open(*settings, error);
  EXPECT_TRUE(handle) << error;
  return handle;
}

TEST(FirebirdCursor, TextsBytesBigintsAndDoublesGoOutAsViews) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  db.execute(
      "CREATE TABLE t (big BIGINT, small INTEGER, money NUMERIC(9,2), dbl DOUBLE PRECISION, flt FLOAT, "
      "fixed CHAR(5), var VARCHAR(10), octets CHAR(4) CHARACTER SET OCTETS, "
      "varoctets VARCHAR(4) CHARACTER SET OCTETS, note BLOB SUB_TYPE TEXT, data BLOB SUB_TYPE BINARY, "
      "born DATE, flag BOOLEAN, missing INTEGER)");
  db.execute(
      "INSERT INTO t VALUES (-42, 5, 12.50, 0.5, 0.25, 'ab', 'ab  ', x'6162', x'00ff', 'Grüße', x'000102', "
      "'2024-05-01', true, NULL)");
  // A zone without daylight saving keeps the expected texts the same all year.
  auto handle = openHandle(db, "?timezone=Asia/Tokyo");
  ASSERT_TRUE(handle);
  const std::vector<std::vector<std::string>> expected = {{
      "0 integer int64 -42",
      "1 value narrow 5",
      "2 value decimal 12.5",
      "3 real double 0.5",
      "4 value float 0.25",
      "5 text text ab",
      "6 text text ab  ",
      "7 bytes bytes [97 98 0 0]",
      "8 bytes bytes [0 255]",
      "9 text text Grüße",
      "10 bytes bytes [0 1 2]",
      "11 value time 2024-05-01 00:00:00 +0900 JST",
      "12 value bool true",
  }};
  EXPECT_EQ(visitedRows(*handle, "SELECT * FROM t"), expected);
  // A statement that delivers a single row (no cursor) is read the same way.
  EXPECT_EQ(visitedRows(*handle, "INSERT INTO t (big, var) VALUES (7, 'x') RETURNING big, var, missing"),
            (std::vector<std::vector<std::string>>{{"0 integer int64 7", "1 text text x"}}));
}

TEST(FirebirdCursor, AFailureWhileFetchingEndsTheRows) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  auto handle = openHandle(db, "");
  ASSERT_TRUE(handle);
  auto rows = visitedRows(
      *handle, "EXECUTE BLOCK RETURNS (a INTEGER) AS BEGIN a = 1; SUSPEND; a = 1 / 0; SUSPEND; END");
  // The server may send the failure with the first batch of rows, before the row that came first.
  ASSERT_GE(rows.size(), 1u);
  ASSERT_LE(rows.size(), 2u);
  if (rows.size() == 2) {
    EXPECT_EQ(rows[0], std::vector<std::string>{"0 value narrow 1"});
  }
  EXPECT_NE(rows.back()[0].find("divide by zero"), std::string::npos) << rows.back()[0];
}

}  // namespace
}  // namespace firebird_testing
