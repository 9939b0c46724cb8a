// What a client receives when a script page fails: the error texts, their positions and tracebacks.
#include <gtest/gtest.h>

#include <regex>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

// "$P" in `pattern` stands for the script's path.
std::string withPath(std::string pattern, const std::string& path) {
  for (size_t at = pattern.find("$P"); at != std::string::npos; at = pattern.find("$P", at + path.size())) {
    pattern.replace(at, 2, path);
  }
  return pattern;
}

struct FailureCase {
  const char* name;
  const char* script;
  const char* body;  // with $P for the script path
};

TEST(ScriptErrors, RepliesCarryTheErrorTextOfTheRun) {
  const FailureCase cases[] = {
      {"error with a text", "local a = 1\nlocal b = 2\nerror('boom')",
       "$P:3: boom\nstack traceback:\n\t[G]: in function 'error'\n\t$P:3: in main chunk\n\t[G]: ?\n"},
      {"error at level 0", "error('plain', 0)",
       "plain\nstack traceback:\n\t[G]: in function 'error'\n\t$P:1: in main chunk\n\t[G]: ?\n"},
      {"error with a number", "error(42)",
       "42\nstack traceback:\n\t[G]: in function 'error'\n\t$P:1: in main chunk\n\t[G]: ?\n"},
      {"error with a table that has __tostring",
       "error(setmetatable({}, {__tostring = function() return 'x' end}))", ""},
      {"run-time fault", "local x\nx()",
       "$P:2: attempt to call local 'x' (a nil value)\nstack traceback:\n\t$P:2: in main chunk\n\t[G]: ?\n"},
      {"named functions",
       "local function inner()\n  local x = nil\n  return x.y\nend\nfunction outer()\n  inner()\nend\nouter()",
       "$P:3: attempt to index local 'x' (a nil value)\nstack traceback:\n\t$P:3: in function 'inner'\n"
       "\t$P:6: in function 'outer'\n\t$P:8: in main chunk\n\t[G]: ?\n"},
      {"tail call", "local function a() error('deep') end\nlocal function b() return a() end\nb()",
       "$P:1: deep\nstack traceback:\n\t[G]: in function 'error'\n\t$P:1: in function <$P:1>\n"
       "\t(tailcall): ?\n\t$P:3: in main chunk\n\t[G]: ?\n"},
      {"function without a name", "local t = {}\nt[1] = function()\n  error('anon')\nend\nt[1]()",
       "$P:3: anon\nstack traceback:\n\t[G]: in function 'error'\n\t$P:3: in function <$P:2>\n"
       "\t$P:5: in main chunk\n\t[G]: ?\n"},
      {"called by a host function",
       "local ok = pcall(print, setmetatable({}, {__tostring = function() error('ts') end}))\n"
       "local _, e = pcall(tostring, setmetatable({}, {__tostring = function() error('ts', 2) end}))\n"
       "tostring(setmetatable({}, {__tostring = function() error(e, 0) end}))",
       "$P:2: ts\nstack traceback:\n\t[G]: in function 'error'\n\t$P:3: in function <$P:3>\n"
       "\t[G]: in function 'tostring'\n\t$P:3: in main chunk\n\t[G]: ?\n"},
      {"argument error of a web function", "\n\n\nparam()",
       "$P:4: bad argument #1 to param (string expected, got nil)\nstack traceback:\n"
       "\t[G]: in function 'param'\n\t$P:4: in main chunk\n\t[G]: ?\n"},
      {"first line with #", "#!/usr/bin/lua\nerror('x')",
       "$P:2: x\nstack traceback:\n\t[G]: in function 'error'\n\t$P:2: in main chunk\n\t[G]: ?\n"},
      {"syntax error on line 2", "local x = 1\nlocal = 2", "$P line:2(column:7) near '=':   syntax error\n\n"},
      {"syntax error at the end", "if x then\n  y = 1\n", "$P at EOF:   syntax error\n\n"},
      {"expression as statement", "local a = 1\nx y = 1", "$P line:2(column:3) near 'y':   parse error\n\n"},
      {"unterminated string", "x = \"abc\ny = 1", "$P line:2(column:0) near 'abc':   unterminated string\n\n"},
      {"unterminated string at the end", "x = 'abc", "$P at EOF:   unterminated string\n\n"},
      {"repeated token", "x = 1 + + 2", "$P line:1(column:9) near '+':   syntax error\n\n"},
      {"string token", "x = 1 'two'", "$P line:1(column:11) near 'two':   syntax error\n\n"},
      {"invalid character", "x = 1\ny = $", "$P line:2(column:5) near '$':   Invalid token\n\n"},
      {"ambiguous call", "local f = print\nf\n(1)", "$P line:3(column:1) near '(':   ambiguous syntax (function call x new statement)\n\n"},
      {"break outside a loop", "local a = 1\nbreak\n", "compile error near line(2) $P: no loop to break\n"},
      {"vararg outside a vararg function", "local a\nfunction f()\n  return ...\nend",
       "compile error near line(3) $P: cannot use '...' outside a vararg function\n"},
      {"precompiled chunk", "\x1bLua", "$P line:1(column:1) near '\x1b':   Invalid token\n\n"},
  };
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  for (const FailureCase& c : cases) {
    Reply reply = site.run(c.script);
    EXPECT_EQ(reply.status, 500) << c.name;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << c.name;
    if (std::string(c.body).empty()) continue;
    EXPECT_EQ(reply.body, withPath(c.body, path)) << c.name;
  }
}

TEST(ScriptErrors, NonTextErrorValuesIgnoreTostring) {
  ScriptSite site;
  Reply reply = site.run("error(setmetatable({}, {__tostring = function() return 'x' end}))");
  EXPECT_TRUE(std::regex_match(reply.body, std::regex("table: 0x[0-9a-f]+\nstack traceback:\n(.|\n)*")))
      << reply.body;
}

TEST(ScriptErrors, LongTracebacksKeepSevenLinesAtEachEnd) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  Reply reply = site.run("local function r(n) if n == 0 then error('bottom') end r(n - 1) end\nr(30)");
  std::string frame = "\t" + path + ":1: in function 'r'\n";
  std::string expected = path + ":1: bottom\nstack traceback:\n\t[G]: in function 'error'\n";
  for (int i = 0; i < 6; ++i) expected += frame;
  expected += "\t...\n";
  for (int i = 0; i < 5; ++i) expected += frame;
  expected += "\t" + path + ":2: in main chunk\n\t[G]: ?\n";
  EXPECT_EQ(reply.body, expected);
}

TEST(ScriptErrors, TwentyLinesAreNotCut) {
  ScriptSite site;
  // error, 17 frames of r, the main chunk and the last line: 20 lines.
  Reply reply = site.run("local function r(n) if n == 0 then error('bottom') end r(n - 1) end\nr(16)");
  EXPECT_EQ(reply.body.find("\t...\n"), std::string::npos);
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 22);
}

TEST(ScriptErrors, ErrorsAfterOutputAreAppended) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  const std::string trace = "\nstack traceback:\n\t[G]: in function 'error'\n\t" + path + ":1: in main chunk\n\t[G]: ?\n";

  Reply printed = site.run("print('ok') error('boom')");
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, "ok" + path + ":1: boom" + trace);
  EXPECT_EQ(printed.superfluousStatusCalls, 1);

  Reply withStatus = site.run("set_status(404) error('boom')");
  EXPECT_EQ(withStatus.status, 404);
  EXPECT_EQ(withStatus.body, path + ":1: boom" + trace);
}

TEST(ScriptErrors, LongChunkNamesAreShownWhole) {
  ScriptSite site;
  const std::string relative = "a-rather-long-folder-name/and-another-long-one/deeper/still/page.lua";
  const std::string path = site.write(relative, "local t = nil\nreturn t.x");
  Reply reply = site.serve("/" + relative);
  EXPECT_EQ(reply.body.substr(0, path.size() + 4), path + ":2: ") << reply.body;
  Reply caught = site.run("local ok, e = pcall(include, '" + relative + "') print(e)");
  EXPECT_NE(caught.body.find(path + ":2: attempt to index"), std::string::npos) << caught.body;
}

TEST(ScriptErrors, FilesThatCannotBeRead) {
  ScriptSite site;
  site.write("docs.lua/inner.txt", "x");
  Reply folder = site.serve("/docs.lua");
  EXPECT_EQ(folder.status, 500);
  EXPECT_EQ(folder.body, "read " + site.base() + "/docs.lua: is a directory\n");

  Reply missing = site.serve("/missing.lua");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 Not Found: /missing.lua\n");
}

TEST(ScriptErrors, SuccessfulRunsAnswerWithWhatTheScriptSent) {
  ScriptSite site;
  Reply empty = site.run("");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.has("Content-Type"));

  Reply returned = site.run("return 5, 'x'");
  EXPECT_EQ(returned.status, 200);
  EXPECT_EQ(returned.body, "");

  Reply caught = site.run("local ok, e = pcall(error, 'x') print(ok, ' ', e)");
  EXPECT_EQ(caught.body, "false " + site.base() + "/t.lua:1: x");
}

}  // namespace
}  // namespace scripting_tests

namespace scripting_tests {
namespace {

// The stopping token is found among many equal tokens of one long line without compiling every prefix.
TEST(ScriptErrors, SyntaxErrorInALongLine) {
  ScriptSite site;
  std::string script = "t = {";
  for (int i = 0; i < 50000; ++i) script += "1, ";
  script += ", 2}";
  Reply reply = site.run(script);
  const size_t column = script.size() - 3;  // the second of the two commas, counted from 1
  EXPECT_EQ(reply.body, site.base() + "/t.lua line:1(column:" + std::to_string(column) + ") near ',':   syntax error\n\n");
}

}  // namespace
}  // namespace scripting_tests
