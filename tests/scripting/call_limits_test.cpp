// The interpreter limits and the faults that must end only their own request: call depth, value
// stack, host-call nesting, coroutine misuse, failing finalisers, host functions given anything.
#include <gtest/gtest.h>

#include "script_fixture.h"
#include "scripting/script_state.h"

namespace scripting_tests {
namespace {

// Drops the traceback. Without a newline find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CallLimits, TwoHundredFiftySixActiveCallsAreAllowed) {
  ScriptSite site;
  // The chunk and f(n) .. f(0): n + 2 active calls.
  const char* recurse = "local function f(n) if n > 0 then f(n - 1) end end\n";
  Reply fits = site.run(std::string(recurse) + "f(254) io.write('done')");
  EXPECT_EQ(fits.body, "done");
  Reply over = site.run(std::string(recurse) + "f(255) io.write('done')");
  EXPECT_EQ(over.status, 500);
  EXPECT_EQ(firstLine(over.body), site.base() + "/t.lua:1: stack overflow");
}

TEST(CallLimits, HostFunctionsCount) {
  ScriptSite site;
  // The chunk, pcall and f(n) .. f(0): n + 3 active calls.
  const char* recurse = "local function f(n) if n > 0 then f(n - 1) end end\n";
  // pcall takes up a call of its own, so the largest argument drops by one: 253 + 3 = 256. In the
  // second script pcall catches the error, so the message arrives as normal output without a
  // traceback.
  EXPECT_EQ(site.run(std::string(recurse) + "io.write(tostring(pcall(f, 253)))").body, "true");
  EXPECT_EQ(site.run(std::string(recurse) + "local ok, e = pcall(f, 254) io.write(e)").body,
            site.base() + "/t.lua:1: stack overflow");
}

TEST(CallLimits, EndlessRecursionEndsTheRequest) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  // The addition after the call keeps it from being a tail call, which would reuse its frame and
  // never overflow.
  Reply reply = site.run("local function f() return 1 + f() end\nf()");
  EXPECT_EQ(reply.status, 500);
  const std::string frame = "\t" + path + ":1: in function 'f'\n";
  std::string expected = path + ":1: stack overflow\nstack traceback:\n";
  // A long traceback is shortened in the middle: seven frames from the top, a line of dots, then
  // the outermost frames, of which five are f.
  for (int i = 0; i < 7; ++i) expected += frame;
  expected += "\t...\n";
  for (int i = 0; i < 5; ++i) expected += frame;
  expected += "\t" + path + ":2: in main chunk\n\t[G]: ?\n";
  EXPECT_EQ(reply.body, expected);
}

TEST(CallLimits, TailCallsDoNotGrowTheStack) {
  ScriptSite site;
  // 100000 calls are far beyond the limit of 256, so this passes only if each tail call replaces
  // the frame of its caller.
  EXPECT_EQ(site.run("local function f(n) if n == 0 then return 'end' end return f(n - 1) end io.write(f(100000))").body,
            "end");
}

TEST(CallLimits, NestedHostCallsEndAsStackOverflow) {
  ScriptSite site;
  Reply reply = site.run(
      "local t = setmetatable({}, {})\n"
      "getmetatable(t).__index = function(self, k) return self[k] end\n"
      "local x = t.foo");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(firstLine(reply.body), site.base() + "/t.lua:2: stack overflow");
}

TEST(CallLimits, ValueStack) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  // Unpacking puts every element on the value stack at once: 4000 fit and 6000 do not. Only one
  // call is involved, so the call limit plays no part.
  EXPECT_EQ(site.run("local t = {} for i = 1, 4000 do t[i] = i end io.write(select('#', unpack(t)))").body, "4000");
  Reply wide = site.run("local t = {} for i = 1, 6000 do t[i] = i end\nprint(unpack(t))");
  EXPECT_EQ(wide.status, 500);
  EXPECT_EQ(firstLine(wide.body), path + ":2: registry overflow");

  // A frame with many registers reaches the slot limit long before the call limit.
  std::string locals;
  for (int i = 0; i < 150; ++i) locals += "local v" + std::to_string(i) + " = n\n";
  Reply deep = site.run("local function f(n)\n" + locals + "return f(n + 1) + v0\nend\nf(1)");
  EXPECT_EQ(deep.status, 500);
  EXPECT_EQ(firstLine(deep.body), path + ":152: registry overflow");
}

TEST(ScriptFaults, EndOnlyTheirRequest) {
  const char* scripts[] = {
      "coroutine.yield(1)",
      "local co = coroutine.create(function() error('in co') end) assert(coroutine.resume(co))",
      "local co = coroutine.wrap(function() return 1 end) co() co()",
      "local function f() coroutine.wrap(f)() end f()",
      "local p = newproxy(true) getmetatable(p).__gc = function() error('gc boom') end p = nil collectgarbage()",
      "setmetatable(_G, {__index = function(t, k) return t[k] end}) print(undefined)",
      "string.rep('x', 2^40)",
      "debug.sethook() local function f() return f() + 1 end f()",
      "local t = {} t[t] = t error(t)",
      "error()",
      "error(nil)",
      "error(coroutine.create(function() end))",
      "load(function() error('reader') end)",
      "print(loadstring('\\27Lua'))",
      "io.write(setmetatable({}, {__tostring = function() error('x') end}))",
      "include(string.rep('../', 50) .. 'etc/passwd')",
  };
  ScriptSite site;
  for (const char* script : scripts) {
    Reply reply = site.run(script);
    // Some of these scripts fail and some finish, and either is accepted. What counts is that each
    // gets a reply and that the site still answers the request after the loop.
    EXPECT_TRUE(reply.status == 500 || reply.status == 200) << script;
  }
  EXPECT_EQ(site.run("io.write('still serving')").body, "still serving");
}

TEST(ScriptFaults, FailingFinaliserAtCloseIsIgnored) {
  ScriptSite site;
  // P is a global, so the object stays reachable for the whole script and its finaliser is left
  // for the closing of the state, when no script is there to receive the error.
  Reply reply = site.run("P = newproxy(true) getmetatable(P).__gc = function() error('at close') end io.write('ok')");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
}

TEST(ScriptFaults, HostFunctionsTakeAnyArguments) {
  ScriptSite site;
  // The first value is nil, where ipairs would stop at once, so the loops count from 1 to 9 by
  // number. Each call goes through pcall: a Lua error is fine, while a crash would take the test
  // process with it.
  Reply reply = site.run(
      "local values = {nil, true, 1, 'x', {}, print, coroutine.create(function() end), newproxy(), channel.make(1)}\n"
      "local names = {'print', 'set_header', 'param', 'include', 'read_file', 'write_file', 'get_request',\n"
      "  'get_folium', 'make_url', 'tostring', 'type', 'error', 'pcall'}\n"
      "local count = 0\n"
      "for _, name in ipairs(names) do\n"
      "  for i = 1, 9 do for j = 1, 9 do\n"
      "    pcall(_G[name], values[i], values[j]) count = count + 1\n"
      "  end end\n"
      "end\n"
      "for i = 1, 9 do pcall(channel.make, values[i]) pcall(channel.select, values[i])\n"
      "  local c = channel.make(1) pcall(c.send, values[i], values[i]) pcall(c.receive, values[i])\n"
      "  pcall(c.close, values[i]) end\n"
      "io.write(' ', count)");
  EXPECT_EQ(reply.status, 200);
  // 13 names times 9 * 9 argument pairs make 1053. Only the end of the body is compared, because
  // print and others write their own output before it.
  EXPECT_EQ(reply.body.substr(reply.body.size() - 5), " 1053");
}

TEST(ScriptState, FreshPerRequest) {
  ScriptSite site;
  // Leaves a mark in three places that could outlive a request: the globals, the table of loaded
  // modules and a library table. The values are printed before they are set, so a second request
  // would show anything that was kept.
  site.write("g.lua", "io.write(tostring(seen), tostring(package.loaded.mine), tostring(string.custom)) "
                      "seen = true package.loaded.mine = 1 string.custom = 1");
  EXPECT_EQ(site.serve("/g.lua").body, "nilnilnil");
  EXPECT_EQ(site.serve("/g.lua").body, "nilnilnil");
}

TEST(ScriptState, LibrariesAndModulePath) {
  ScriptSite site;
  Reply reply = site.run(
      "for _, name in ipairs({'package', 'table', 'io', 'os', 'string', 'math', 'debug', 'channel', "
      "'coroutine'}) do io.write(type(package.loaded[name]), ' ') end io.write(package.path)");
  // The test executable sits beside the server binary.
  std::string exeDir = BREVANT_BINARY;
  // Cuts the file name off, which leaves the folder the module path is built from.
  exeDir.erase(exeDir.rfind('/'));
  EXPECT_EQ(reply.body, "table table table table table table table table table ./?.lua;" + exeDir + "/lua/?.lua;" +
                            exeDir + "/lua/?/init.lua");
}

}  // namespace
}  // namespace scripting_tests

namespace scripting_tests {
namespace {

// A state built while the thread's template arena is taken behaves like a restored one.
TEST(ScriptState, BuiltAndRestoredStatesAgree) {
  ScriptSite site;
  // The names are sorted because pairs promises no order, and two equal states could otherwise
  // list them differently.
  const std::string script =
      "local names = {} for k in pairs(_G) do names[#names + 1] = k end table.sort(names)\n"
      "io.write(table.concat(names, ','), '|', package.path, '|', type(channel.make()), '|', tostring(seen))\n"
      "seen = true";
  Reply restored = site.run(script);
  testing_support::FakeResponseWriter writer;
  http::Request request = testing_support::makeRequest("GET", "/t.lua");
  const brevant::Config config;
  brevant::scripting::ScriptContext heldContext(writer, request, "/t.lua", config);
  // Lives until the end of the test, so the next request on this thread finds the arena taken and
  // has to build its state another way.
  brevant::scripting::ScriptState held(heldContext);  // takes this thread's arena
  ASSERT_TRUE(held.ready());
  Reply built = site.run(script);
  EXPECT_EQ(built.body, restored.body);
  // Two identical error pages would also compare equal, so this makes sure that the script really
  // listed the globals.
  EXPECT_NE(restored.body.find("set_header"), std::string::npos);
  // The global set by the script must not be visible at its start. As both bodies are equal, this
  // holds for the built state as well.
  EXPECT_EQ(restored.body.substr(restored.body.size() - 4), "|nil");
}

}  // namespace
}  // namespace scripting_tests

namespace scripting_tests {
namespace {

// Large and growing blocks (beyond the arena's pooled sizes) across many requests of one thread.
TEST(ScriptState, LargeAllocationsAcrossRequests) {
  ScriptSite site;
  site.write("big.lua",
             "local t = {} for i = 1, 20000 do t[i] = i .. 'x' end\n"
             "local s = string.rep('y', 100000) local parts = {} for i = 1, 300 do parts[i] = s:sub(i, i + 5000) end\n"
             "collectgarbage() io.write(#t, ' ', #table.concat(parts), ' ', tostring(leftover))\n"
             "leftover = true");
  // The repeats matter: each request has to start clean after the large blocks of the one before.
  for (int i = 0; i < 20; ++i) {
    Reply reply = site.serve("/big.lua");
    // Each of the 300 parts runs from i to i + 5000 inclusive, 5001 characters, which makes
    // 1500300. The nil shows that the global set by the previous request is gone.
    ASSERT_EQ(reply.body, "20000 1500300 nil") << "request " << i;
  }
  EXPECT_EQ(site.run("io.write('after')").body, "after");
}

}  // namespace
}  // namespace scripting_tests
