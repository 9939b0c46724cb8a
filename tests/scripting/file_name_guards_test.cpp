// Names holding a NUL byte never reach the file system through the interpreter's own file functions: each
// fails the way it fails for a name the system refuses, while ordinary names work as before and the
// watches still see each function for what it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

struct GuardCase {
  const char* script;
  const char* body;
};

TEST(FileNameGuards, NamesWithANulFailAsTheSystemFailsThem) {
  ScriptSite site;
  site.write("real.txt", "real content\n");
  site.write("real.lua", "return 'loaded real'\n");
  const std::string base = site.base();
  // Every name below would be cut to an existing file ("real.txt", "real.lua") at the NUL.
  const std::string pre = "local io = require('io') local n = '" + base + "/real.txt\\0.x' ";
  const GuardCase cases[] = {
      {"print(select('#', io.open(n)), ' ', select(2, io.open(n)) == n .. ': Invalid argument', ' ', "
       "select(3, io.open(n)))",
       "3 true 22"},
      {"print(os.remove(n) == nil, select(2, os.remove(n)) == n .. ': Invalid argument')", "truetrue"},
      {"print(select(2, os.rename(n, 'x')) == n .. ': Invalid argument', select(2, os.rename('a', n)) == "
       "'a: Invalid argument')",
       "truetrue"},
      {"local ok, e = pcall(function() return io.lines(n) end) "
       "local want = \":1: bad argument #1 to 'lines' (\" .. n .. ': Invalid argument)' "
       "print(ok, ' ', e:sub(-#want) == want)",
       "false true"},
      {"local ok, e = pcall(function() return io.input(n) end) print(ok, ' ', e:find(\"bad argument #1 to "
       "'input'\", 1, true) ~= nil, ' ', e:find(n, 1, true) ~= nil)",
       "false true true"},
      {"local f, e = loadfile(n) print(f, ' ', e == 'cannot open ' .. n .. ': Invalid argument')", "nil true"},
      {"local ok, e = pcall(dofile, n) print(ok, ' ', e:find('cannot open ' .. n, 1, true) ~= nil)", "false true"},
      {"local ok, e = pcall(require, 'real\\0.x') print(ok, ' ', e:find('NUL byte', 1, true) ~= nil)",
       "false true"},
      {"print(select('#', package.loadlib(n, 'f')), select(3, package.loadlib(n, 'f')))", "3open"},
  };
  for (const GuardCase& c : cases) {
    Reply reply = site.run(pre + c.script);
    EXPECT_EQ(reply.status, 200) << c.script << "\n" << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.script;
  }
  EXPECT_EQ(::access((base + "/real.txt").c_str(), F_OK), 0) << "os.remove reached the cut name";
}

TEST(FileNameGuards, OrdinaryNamesAndErrorsAreTheLibrarys) {
  ScriptSite site;
  site.write("real.txt", "real content\n");
  site.write("real.lua", "return 'loaded real'\n");
  const std::string pre = "local io = require('io') local base = '" + site.base() + "' ";
  const GuardCase cases[] = {
      {"local f = io.open(base .. '/real.txt') print(f:read('*l')) f:close()", "real content"},
      {"for l in io.lines(base .. '/real.txt') do print(l) end", "real content"},
      {"print(dofile(base .. '/real.lua'))", "loaded real"},
      {"package.path = base .. '/?.lua' print(require('real'))", "loaded real"},
      {"print(select(2, io.open(base .. '/none')) == base .. '/none: No such file or directory')", "true"},
      {"local m = select(2, pcall(function() return io.open() end)) print((m:gsub('^.*/', '')))",
       "t.lua:1: bad argument #1 to 'open' (string expected, got no value)"},
      {"local m = select(2, pcall(function() return os.remove({}) end)) print((m:gsub('^.*/', '')))",
       "t.lua:1: bad argument #1 to 'remove' (string expected, got table)"},
  };
  for (const GuardCase& c : cases) {
    Reply reply = site.run(pre + c.script);
    EXPECT_EQ(reply.status, 200) << c.script << "\n" << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.script;
  }
}

// The io library's functions still leave the state marked as holding finalizers (open files are closed),
// and a file function still relieves the event loop.
TEST(FileNameGuards, WatchesStillKnowTheFunctions) {
  StateMarks opened = runInFreshState("local f = require('io').open('/dev/null') f:close()");
  EXPECT_TRUE(opened.finalizers);
  EXPECT_TRUE(opened.blocking);
  StateMarks plain = runInFreshState("local x = string.rep('a', 3)");
  EXPECT_FALSE(plain.finalizers);
  EXPECT_FALSE(plain.blocking);
}

}  // namespace
}  // namespace scripting_tests
