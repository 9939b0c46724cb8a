// When a script request tells the HTTP layer that it waits: only for long runs and for host
// functions that are not known to return promptly.
#include <gtest/gtest.h>

#include <memory>

#include "db/shared_sqlite.h"
#include "db/sqlite/sqlite_database.h"
#include "script_fixture.h"
#include "support/temp_dir.h"

namespace scripting_tests {
namespace {

struct WatchCase {
  const char* script;
  bool blocking;
};

TEST(BlockingWatch, EntersOnlyForWaitsAndLongRuns) {
  const WatchCase cases[] = {
      {"print('x') io.write(1) local s = string.rep('a', 10):upper() set_header('A', 'b')", false},
      {"local c = channel.make(1) c:send(1) c:receive() local t = {} table.insert(t, 1) math.floor(1.5)", false},
      // Fewer instructions than between two looks at the clock: no time check at all.
      {"for i = 1, 100 do local x = tostring(i) .. type(i) end", false},
      {"local co = coroutine.wrap(function() return 1 end) co()", false},
      // Iterators returned by library functions.
      {"for _, v in ipairs({1, 2}) do end for w in string.gmatch('a b', '%a') do end", false},
      {"local f = require('io').open('/dev/null') if f then f:close() end", true},
      {"pcall(os.execute, {})", true},
      {"pcall(sqlite_query, {}) pcall(db_exec, {})", false},
      // At least 5 ms and many checks of the clock, also when the clock runs fast against the
      // instructions (under valgrind).
      {"local t, n = os.clock(), 0 while os.clock() - t < 0.005 or n < 100000 do n = n + 1 end", true},
      {"local co = coroutine.wrap(function() local t, n = os.clock(), 0 "
       "while os.clock() - t < 0.005 or n < 100000 do n = n + 1 end end) co()",
       true},
  };
  for (const WatchCase& c : cases) EXPECT_EQ(runInFreshState(c.script).blocking, c.blocking) << c.script;
}

// Queries that reach their rows: what the query functions call through the interpreter is theirs.
TEST(BlockingWatch, SqliteQueriesStayOnTheLoop) {
  testing_support::TempDir dir;
  brevant::setSharedSqliteDatabase(std::make_shared<brevant::SqliteDatabase>(dir.path() + "/data.db"));
  EXPECT_FALSE(runInFreshState("assert(sqlite_exec('CREATE TABLE t(n)')) "
                               "assert(#sqlite_query('SELECT 1 AS n UNION SELECT 2') == 2) "
                               "local db = sqlite_open() assert(#db.query('SELECT * FROM t') == 0) db.close()")
                   .blocking);
  brevant::setSharedSqliteDatabase(nullptr);
}

}  // namespace
}  // namespace scripting_tests
