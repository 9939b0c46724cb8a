// When a script request tells the HTTP layer that it waits: only for long runs and for host
// functions that are not known to return promptly.
#include <gtest/gtest.h>

#include "script_fixture.h"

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

}  // namespace
}  // namespace scripting_tests
