// Closing a script request's state: the interpreter's own close (which runs finalizers) is skipped
// unless the script may have left userdata with a finalizer behind; what the script opened is
// released either way.
#include <dirent.h>
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

int openFdCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool runAndClose(const std::string& script) { return runInFreshState(script).finalizers; }

struct CloseCase {
  const char* script;
  bool finalizers;
};

TEST(StateClose, MarksOnlyScriptsThatMayLeaveFinalizers) {
  const CloseCase cases[] = {
      {"print('x') local t = {} for i = 1, 100 do t[i] = tostring(i) end", false},
      // Large blocks live outside the arena's range; they must be given back all the same (the
      // leak check runs this test too).
      {"local s = string.rep('x', 100000) local t = {} for i = 1, 2000 do t[i] = {i} end print(#s)", false},
      {"local c = channel.make(1) c:send('x') print(getmetatable('') ~= nil)", false},
      {"local f = require('io').open('/dev/null')", true},
      {"local p = newproxy(true)", true},
      {"local m = getmetatable(channel.make(1))", true},
      {"pcall(debug.setmetatable, 1, nil)", true},
      {"pcall(package.loadlib, '/nonexistent.so', 'f')", true},
  };
  for (const CloseCase& c : cases) EXPECT_EQ(runAndClose(c.script), c.finalizers) << c.script;
}

TEST(StateClose, FilesLeftOpenAreClosedAndFinalizersRun) {
  testing_support::TempDir dir;
  std::string marker = dir.path() + "/finalized";
  int before = openFdCount();
  runAndClose("F = require('io').open('/dev/null') G = require('io').open('/dev/null')");
  EXPECT_EQ(openFdCount(), before);

  runAndClose("P = newproxy(true) getmetatable(P).__gc = function() "
              "local f = require('io').open('" + marker + "', 'w') f:write('ran') f:close() end");
  EXPECT_EQ(testing_support::readFile(marker), "ran");
}

}  // namespace
}  // namespace scripting_tests
