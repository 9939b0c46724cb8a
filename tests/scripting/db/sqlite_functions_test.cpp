// The SQLite functions as scripts see them, over a real database file in the test's own folder.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/shared_sqlite.h"
#include "scripting/db/script_runner.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::ScriptRunner;

// Each test gets its own folder, and so its own database. The runner is built before SetUp sets
// the shared handle, so the functions have to look the handle up when they are called, not when
// they are registered. TearDown drops the handle while dir still exists, since members are
// destroyed only after it.
class SqliteFunctions : public ::testing::Test {
 protected:
  void SetUp() override { testing::useDatabaseIn(dir.path()); }
  void TearDown() override { setSharedSqliteDatabase(nullptr); }

  testing_support::TempDir dir;
  ScriptRunner runner;
};

// One chunk and the exact text that ScriptRunner::run must return for it, including the quotes
// show() puts around strings.
struct ScriptCase {
  const char* code;
  const char* expected;
};

// Runs the cases in order on one runner and one database, so a case may rely on tables and rows
// left by those before it. Reordering or removing a case can change the expected text of later
// ones.
void expectAll(ScriptRunner& runner, const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(runner.run(c.code), c.expected) << "code: " << c.code;
}

// The db_ names are compared by identity, so they must be the very same function values and not
// wrappers. The Firebird functions are absent from this state; type() returns the string "nil",
// which is why it appears in quotes.
TEST_F(SqliteFunctions, GlobalsAndAliasesAreTheSameFunctions) {
  expectAll(runner, {
      {"return db_open == sqlite_open, db_query == sqlite_query, db_exec == sqlite_exec, db_close == sqlite_close",
       "true|true|true|true"},
      {"return sqlite_open == sqlite_query", "false"},
      {"return type(firebird_open), type(fb_query)", "\"nil\"|\"nil\""},
  });
}

// Handles are separate tables with their own closures, yet they all work on the shared connection:
// table h is created through one handle and counted through another. Closing does not end that
// connection, as the last case shows by querying after sqlite_close(). The two closes differ in
// their results: h.close() returns no values, sqlite_close() returns true and nil.
TEST_F(SqliteFunctions, OpenGivesAFreshHandleTableEachTime) {
  expectAll(runner, {
      {"local a, e = sqlite_open(); local b = db_open(1, 2); return a ~= b, e, getmetatable(a)", "true|nil|nil"},
      {"local h = sqlite_open(); return type(h.exec), type(h.query), type(h.close)", "\"function\"|\"function\"|\"function\""},
      {"local a, b = sqlite_open(), sqlite_open(); return a.exec ~= b.exec, a.exec ~= sqlite_exec", "true|true"},
      {"local h = sqlite_open(); return select('#', h.close())", "0"},
      {"local h = sqlite_open(); return h.exec('CREATE TABLE h(x)')", "{last_id=0,rows_affected=0}|nil"},
      {"local h = sqlite_open(); return h.query('SELECT count(*) AS n FROM h')", "{1={n=\"0\"}}|nil"},
      {"return sqlite_close()", "true|nil"},
      {"return select('#', sqlite_close('x'))", "2"},
      {"sqlite_close(); return q('SELECT 1 AS n')", "{1={n=\"1\"}}|nil"},
  });
}

// A missing argument is reported through return values, with false for exec and nil for query,
// while an argument of the wrong type raises an error at the calling line. The message uses the
// name written in the call, so db_exec and sqlite_exec read differently although they are one
// function. Handle functions take the SQL first, so calling them with a colon passes the table
// itself and fails.
TEST_F(SqliteFunctions, MissingAndWrongArguments) {
  expectAll(runner, {
      {"return sqlite_exec()", "false|\"exec: nessun argomento\""},
      {"return sqlite_query()", "nil|\"query: nessun argomento\""},
      {"local h = sqlite_open(); return h.query()", "nil|\"query: nessun argomento\""},
      {"local h = sqlite_open(); return h.exec()", "false|\"exec: nessun argomento\""},
      {"return sqlite_exec(nil)", "error: test:1: bad argument #1 to sqlite_exec (string expected, got nil)"},
      {"return db_exec(true)", "error: test:1: bad argument #1 to db_exec (string expected, got boolean)"},
      {"\nreturn sqlite_query({})", "error: test:2: bad argument #1 to sqlite_query (string expected, got table)"},
      {"local h = sqlite_open()\nreturn h:exec('SELECT 1')",
       "error: test:2: bad argument #1 to exec (string expected, got table)"},
      {"local h = sqlite_open(); return h:query('SELECT 1')",
       "error: test:1: bad argument #1 to query (string expected, got table)"},
      // A number stands for its text.
      {"return sqlite_exec(5)", "false|\"near \\\"5\\\": syntax error\""},
      {"return sqlite_query(2.5)", "nil|\"near \\\"2.5\\\": syntax error\""},
      // Further arguments are not bound.
      {"return sqlite_query('SELECT ?', 1)", "nil|\"not enough args to execute query: want 1 got 0\""},
  });
}

// Both numbers describe the connection, not the text just run. Two inserts in one call give
// rows_affected=1, the count of the last one. SELECT and CREATE TABLE change neither number, so
// they repeat the 3 and 3 left by the update. Text without any statement is different: nothing
// runs and both are 0. The final case has a no-break space after the semicolon, which counts as
// nothing to run, so the 4 and 1 of the delete remain.
TEST_F(SqliteFunctions, ExecCountsFollowTheConnection) {
  expectAll(runner, {
      {"return x('CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)')", "{last_id=0,rows_affected=0}|nil"},
      {"return x(\"INSERT INTO t(name) VALUES('a')\")", "{last_id=1,rows_affected=1}|nil"},
      {"return x(\"INSERT INTO t(name) VALUES('b'); INSERT INTO t(name) VALUES('c');\")",
       "{last_id=3,rows_affected=1}|nil"},
      {"return x(\"UPDATE t SET name = 'z' WHERE id = 99\")", "{last_id=3,rows_affected=0}|nil"},
      {"return x(\"UPDATE t SET name = upper(name)\")", "{last_id=3,rows_affected=3}|nil"},
      {"return x('SELECT * FROM t')", "{last_id=3,rows_affected=3}|nil"},
      {"return x('CREATE TABLE u(v)')", "{last_id=3,rows_affected=3}|nil"},
      {"return x(\"INSERT INTO t(name) VALUES('d'); -- the comment after it is nothing to run\")",
       "{last_id=4,rows_affected=1}|nil"},
      {"return x('DELETE FROM t WHERE id > 3')", "{last_id=4,rows_affected=1}|nil"},
      {"return x('  ;  ')", "{last_id=0,rows_affected=0}|nil"},
      {"return x('')", "{last_id=0,rows_affected=0}|nil"},
      {"return x('-- only a comment')", "{last_id=0,rows_affected=0}|nil"},
      {"return x('/* only */ -- comments\\n ')", "{last_id=0,rows_affected=0}|nil"},
      {"return x('SELECT 1;\\194\\160')", "{last_id=4,rows_affected=1}|nil"},
  });
}

// Statements are compiled and run one at a time, without a transaction around them. What came
// before the failure therefore stays and what follows is never reached: 'kept' and 'kept2' are
// stored, neither 'lost' is. Since 'kept' has id 1, the explicit insert of id 1 breaks the primary
// key. Every placeholder counts as a wanted argument, named ones too, hence 3 for "?, :b, ?".
TEST_F(SqliteFunctions, ExecStopsAtTheFirstFailure) {
  runner.run("sqlite_exec('CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)')");
  expectAll(runner, {
      {"return x('SELECT ?')", "false|\"not enough args to execute query: want 1 got 0\""},
      {"return x('SELECT ?, :b, ?')", "false|\"not enough args to execute query: want 3 got 0\""},
      {"return x(\"INSERT INTO t(name) VALUES('kept'); SELECT ?; INSERT INTO t(name) VALUES('lost')\")",
       "false|\"not enough args to execute query: want 1 got 0\""},
      {"return x(\"INSERT INTO t(name) VALUES('kept2'); SELEC 1; INSERT INTO t(name) VALUES('lost')\")",
       "false|\"near \\\"SELEC\\\": syntax error\""},
      {"return x('INSERT INTO t(id, name) VALUES(1, \\'dup\\')')", "false|\"UNIQUE constraint failed: t.id\""},
      {"return x('SELECT name FROM missing')", "false|\"no such table: missing\""},
      {"return q('SELECT name FROM t ORDER BY id')", "{1={name=\"kept\"},2={name=\"kept2\"}}|nil"},
  });
}

// Earlier statements are still compiled and checked for placeholders, so a typo or a "?" in them
// fails the query, but they are not executed: the count stays 1 after the insert of 'no'. A
// trailing comment counts as the last piece, so the SELECT before it yields no rows. A DELETE in
// last place does run and gives an empty table, as the count of 0 after it proves.
TEST_F(SqliteFunctions, QueryRunsOnlyItsLastStatement) {
  runner.run("sqlite_exec(\"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t(name) VALUES('a')\")");
  expectAll(runner, {
      {"return q(\"INSERT INTO t(name) VALUES('no'); SELECT count(id) AS n FROM t\")", "{1={n=\"1\"}}|nil"},
      {"return q('SELEC 1; SELECT 1 AS n')", "nil|\"near \\\"SELEC\\\": syntax error\""},
      {"return q('SELECT ?; SELECT 1 AS n')", "nil|\"not enough args to execute query: want 1 got 0\""},
      {"return q('SELECT name FROM missing')", "nil|\"no such table: missing\""},
      {"return q('')", "{}|nil"},
      {"return q('  -- nothing ')", "{}|nil"},
      {"return q('SELECT 1 AS n; -- trailing comment')", "{}|nil"},
      {"return q(\"INSERT INTO t(name) VALUES('b')\")", "{}|nil"},
      {"return q('SELECT name FROM t WHERE id > 100')", "{}|nil"},
      {"return q('DELETE FROM t')", "{}|nil"},
      {"return q('SELECT count(*) AS n FROM t')", "{1={n=\"0\"}}|nil"},
  });
}

TEST_F(SqliteFunctions, RowsHoldEveryValueAsText) {
  // The second row holds NULLs next to an empty text and an empty blob, which must stay
  // distinguishable. The third holds the smallest 64-bit integer, whose digits would not all be
  // printed if it went through a Lua number.
  runner.run(R"(sqlite_exec([[
    CREATE TABLE v(i INTEGER, r REAL, s TEXT, b BLOB);
    INSERT INTO v VALUES(42, 2.5, 'hi', x'6869');
    INSERT INTO v VALUES(NULL, NULL, '', x'');
    INSERT INTO v VALUES(-9223372036854775808, 1e300, 'caffè', x'00ff')]]))");
  // A NULL leaves its key out of the row, so a script sees nil. Of columns with the same name the
  // last value that is not NULL wins: NULL, 3, NULL gives "3". Blobs become a list of decimal
  // bytes, x'6869' giving [104 105]. Reals lose a needless fraction and switch to an exponent from
  // a million up: 123456.0 is "123456", 1000000.0 is "1e+06".
  expectAll(runner, {
      {"return q('SELECT 1 AS n')", "{1={n=\"1\"}}|nil"},
      {"return q('SELECT 1.0 AS a, 0.1 AS b, 123456.0 AS c, 1000000.0 AS d, 0.000025 AS e, 9e999 AS f, -9e999 AS g')",
       "{1={a=\"1\",b=\"0.1\",c=\"123456\",d=\"1e+06\",e=\"2.5e-05\",f=\"+Inf\",g=\"-Inf\"}}|nil"},
      {"return q('SELECT -0.0 AS z, 1234567.8 AS w')", "{1={w=\"1.2345678e+06\",z=\"-0\"}}|nil"},
      {"return q('SELECT NULL AS x')", "{1={}}|nil"},
      {"return q(\"SELECT x'6869' AS b, x'' AS e, '' AS s\")", "{1={b=\"[104 105]\",e=\"[]\",s=\"\"}}|nil"},
      {"return q('SELECT * FROM v ORDER BY rowid')",
       "{1={b=\"[104 105]\",i=\"42\",r=\"2.5\",s=\"hi\"},2={b=\"[]\",s=\"\"},"
       "3={b=\"[0 255]\",i=\"-9223372036854775808\",r=\"1e+300\",s=\"caffè\"}}|nil"},
      {"return q('SELECT 1 AS a, 2 AS a')", "{1={a=\"2\"}}|nil"},
      {"return q('SELECT 1 AS a, NULL AS a')", "{1={a=\"1\"}}|nil"},
      {"return q('SELECT NULL AS a, 3 AS a, NULL AS a')", "{1={a=\"3\"}}|nil"},
      {"return q('SELECT i, i FROM v WHERE i = 42')", "{1={i=\"42\"}}|nil"},
      {"return q('SELECT 1+1, lower(\\'A\\')')", "{1={1+1=\"2\",lower('A')=\"a\"}}|nil"},
  });
  // Each row and the result itself are plain arrays and tables without metatables.
  EXPECT_EQ(runner.run("local t = sqlite_query('SELECT 1 AS n UNION ALL SELECT 2') "
                       "return #t, getmetatable(t), getmetatable(t[1]), #t[1], type(t[2].n)"),
            "2|nil|nil|0|\"string\"");
}

// Conversion follows the column's declared type, compared without regard to case but otherwise
// exactly: Timestamp and date convert, DATETIME(3) and BOOL do not. Integers in a time column are
// seconds, unless their magnitude exceeds 1000000000000, when they are milliseconds. So
// 1700000000123 falls in 2023, while 1000000000000 itself is still seconds and lands in the year
// 33658. Text that is no time becomes year 1. In a BOOLEAN column integers above 0 are true, 0 and
// -1 are false, and other values pass through.
TEST_F(SqliteFunctions, DeclaredTypesDecideTimesAndBooleans) {
  runner.run(R"(sqlite_exec([[
    CREATE TABLE d(v DATETIME, w Timestamp, x date, y DATETIME(3), z BOOLEAN, b BOOL, i INTEGER)]]))");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"v='2024-05-01 12:00:00'", "v=\"2024-05-01 12:00:00 +0000 UTC\""},
      {"v='2024-05-01T12:00:00Z'", "v=\"2024-05-01 12:00:00 +0000 UTC\""},
      {"v='2024-05-01 12:00:00+02:00'", "v=\"2024-05-01 12:00:00 +0200 +0200\""},
      {"v='2024-05-01'", "v=\"2024-05-01 00:00:00 +0000 UTC\""},
      {"v='yesterday'", "v=\"0001-01-01 00:00:00 +0000 UTC\""},
      {"v=0", "v=\"1970-01-01 00:00:00 +0000 UTC\""},
      {"v=1700000000", "v=\"2023-11-14 22:13:20 +0000 UTC\""},
      {"v=1700000000000", "v=\"2023-11-14 22:13:20 +0000 UTC\""},
      {"v=1700000000123", "v=\"2023-11-14 22:13:20.123 +0000 UTC\""},
      {"v=-1700000000000", "v=\"1916-02-18 01:46:40 +0000 UTC\""},
      {"v=1000000000000", "v=\"33658-09-27 01:46:40 +0000 UTC\""},
      {"v=2.5", "v=\"2.5\""},
      {"v=x'6869'", "v=\"[104 105]\""},
      {"w='2024-05-01 12:30'", "w=\"2024-05-01 12:30:00 +0000 UTC\""},
      {"x=86400", "x=\"1970-01-02 00:00:00 +0000 UTC\""},
      {"y='2024-05-01 12:00:00'", "y=\"2024-05-01 12:00:00\""},
      {"y=0", "y=\"0\""},
      {"z=2", "z=\"true\""},
      {"z=1", "z=\"true\""},
      {"z=0", "z=\"false\""},
      {"z=-1", "z=\"false\""},
      {"z='yes'", "z=\"yes\""},
      {"z=0.5", "z=\"0.5\""},
      {"b=2", "b=\"2\""},
      {"i=7", "i=\"7\""},
  };
  for (const auto& [assignment, expected] : cases) {
    // DEFAULT VALUES makes a row of NULLs and the update fills one column. The others are left out
    // of the result, so the expected row has a single key.
    std::string code = std::string("sqlite_exec('DELETE FROM d') sqlite_exec(\"INSERT INTO d DEFAULT VALUES\") "
                                   "sqlite_exec([[UPDATE d SET ") + assignment + "]]) return q('SELECT * FROM d')";
    EXPECT_EQ(runner.run(code), std::string("{1={") + expected + "}}|nil") << assignment;
  }
  // An expression has no declared type: the text comes back as SQLite wrote it.
  std::string now = runner.run("return q('SELECT CURRENT_TIMESTAMP AS t')");
  // The pattern must match the whole result, so a zone suffix such as the "+0000 UTC" of converted
  // columns would fail it.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\{1=\{t="\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\}\}\|nil)"))) << now;
}

// Rows 1 and 2 are read without trouble; row 3 overflows because the smallest 64-bit integer has
// no positive counterpart. The script must get nil and the message, not a table with the two rows
// already read, which it could not tell from a complete answer.
TEST_F(SqliteFunctions, FailureWhileReadingRowsIsAFailureNotAShortTable) {
  runner.run("sqlite_exec('CREATE TABLE t(id INTEGER PRIMARY KEY)') sqlite_exec('INSERT INTO t VALUES(1)')");
  expectAll(runner, {
      {"return q([[WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
       "SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x END AS v FROM c]])",
       "nil|\"integer overflow\""},
      {"return q('INSERT INTO t VALUES(1)')", "nil|\"UNIQUE constraint failed: t.id\""},
      // The connection is fine afterwards.
      {"return q('SELECT count(*) AS n FROM t')", "{1={n=\"1\"}}|nil"},
  });
}

// Two Lua states stand for two scripts. The insert by the second falls inside the transaction
// opened by the first, so the rollback removes it. BEGIN and ROLLBACK leave the connection's
// counts alone, which is why ROLLBACK still reports the 1 and 1 of the insert.
TEST_F(SqliteFunctions, TransactionsSpanScriptsOnTheSharedConnection) {
  ScriptRunner other;
  runner.run("sqlite_exec('CREATE TABLE t(v)')");
  EXPECT_EQ(runner.run("return x('BEGIN')"), "{last_id=0,rows_affected=0}|nil");
  EXPECT_EQ(other.run("return x('INSERT INTO t VALUES(1)')"), "{last_id=1,rows_affected=1}|nil");
  EXPECT_EQ(runner.run("return x('ROLLBACK')"), "{last_id=1,rows_affected=1}|nil");
  EXPECT_EQ(other.run("return q('SELECT count(*) AS n FROM t')"), "{1={n=\"0\"}}|nil");
}

// Looks at the first, the middle and the last of a million rows, so that lost rows or a shifted
// index show up as well as a wrong length.
TEST_F(SqliteFunctions, QueryOfManyRowsKeepsEveryRow) {
  std::string result = runner.run(R"(
    local t = sqlite_query([[WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
                             SELECT x, 'row ' || x AS label FROM c]])
    return #t, t[1].x, t[1000000].label, t[500000].x)");
  EXPECT_EQ(result, "1000000|\"1\"|\"row 1000000\"|\"500000\"");
}

// A finalizer may run while a query builds its result, on the thread that holds the connection: its
// own query is refused at once rather than waiting for the connection (which would wait for ever and
// stop every later query of the server).
TEST_F(SqliteFunctions, AQueryFromAFinalizerWhileAQueryBuildsItsRowsIsRefused) {
  // The proxies are garbage as soon as they are made, and building 100000 rows allocates enough
  // for the collector to run their finalizers. A finalizer that happens to run outside the query
  // succeeds and records nothing, so refusals[1] comes from one that ran during it.
  std::string result = runner.run(R"(
    local refusals = {}
    for i = 1, 50 do
      getmetatable(newproxy(true)).__gc = function()
        local rows, err = sqlite_query('SELECT 1 AS n')
        if err then refusals[#refusals + 1] = err end
      end
    end
    local t = sqlite_query([[WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)
                             SELECT x FROM c]])
    return #t, refusals[1])");
  EXPECT_EQ(result, "100000|\"sql: connection already in use by this script (a query within a query)\"");
  // A fresh state on the same shared handle must still be able to query, which shows that the
  // refusal did not leave the connection marked as in use.
  EXPECT_EQ(ScriptRunner().run("return q('SELECT 2 AS n')"), "{1={n=\"2\"}}|nil");
}

}  // namespace
}  // namespace brevant
