// What a client receives when a script page fails: the error texts, their positions and tracebacks.
#include <gtest/gtest.h>

#include <regex>
#include <utility>
#include <vector>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

// Replaces every "$X" of `pattern` with its text in `names`.
std::string withNames(std::string pattern, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [marker, text] : names) {
    // The search goes on behind the inserted text, so a text that contains its own marker cannot
    // loop for ever. Markers are handled one after another, however, so text inserted for an
    // earlier one is searched again for the later ones.
    for (size_t at = pattern.find(marker); at != std::string::npos; at = pattern.find(marker, at + text.size())) {
      pattern.replace(at, marker.size(), text);
    }
  }
  return pattern;
}

// "$P" in `pattern` stands for the script's path.
std::string withPath(const std::string& pattern, const std::string& path) {
  return withNames(pattern, {{"$P", path}});
}

// An empty body means that the text is not compared, just the status and the content type; it
// serves the case whose text contains a table address.
struct FailureCase {
  const char* name;
  const char* script;
  const char* body;  // with $P for the script path
};

// Covers scripts that fail before sending anything, so the reply can still become a 500 in plain
// text. Faults while running give the message and a traceback. Faults found while compiling give a
// single message without a traceback, since no script code has run yet.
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
  // The expected positions are built from this path, because run() serves the script under the
  // name t.lua in the site's base folder.
  const std::string path = site.base() + "/t.lua";
  for (const FailureCase& c : cases) {
    Reply reply = site.run(c.script);
    EXPECT_EQ(reply.status, 500) << c.name;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << c.name;
    if (std::string(c.body).empty()) continue;
    EXPECT_EQ(reply.body, withPath(c.body, path)) << c.name;
  }
}

// The handler's 'x' must not appear; the value is shown as its type and address. The address
// changes between runs, hence a pattern. It uses (.|\n)* for the rest because a dot alone does not
// match a line end.
TEST(ScriptErrors, NonTextErrorValuesIgnoreTostring) {
  ScriptSite site;
  Reply reply = site.run("error(setmetatable({}, {__tostring = function() return 'x' end}))");
  EXPECT_TRUE(std::regex_match(reply.body, std::regex("table: 0x[0-9a-f]+\nstack traceback:\n(.|\n)*")))
      << reply.body;
}

// r(30) calls itself down to 0, which makes 31 frames of r. With the error line, the main chunk
// and the closing [G] line that is 34 lines, of which 14 are kept. The recursive call is not a
// tail call, otherwise the frames would be replaced instead of piling up.
TEST(ScriptErrors, LongTracebacksKeepSevenLinesAtEachEnd) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  Reply reply = site.run("local function r(n) if n == 0 then error('bottom') end r(n - 1) end\nr(30)");
  std::string frame = "\t" + path + ":1: in function 'r'\n";
  std::string expected = path + ":1: bottom\nstack traceback:\n\t[G]: in function 'error'\n";
  // The error line and six frames make the first seven lines; below, five frames, the main chunk
  // and the closing line make the last seven.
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
  // 22 line ends: one after the message, one after "stack traceback:" and one for each of the 20
  // lines.
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 22);
}

// Once output or a status has gone out, the status can no longer become 500. The error text then
// simply follows what was sent, without a line end between: "ok" runs straight into the script's
// path.
TEST(ScriptErrors, ErrorsAfterOutputAreAppended) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  const std::string trace = "\nstack traceback:\n\t[G]: in function 'error'\n\t" + path + ":1: in main chunk\n\t[G]: ?\n";

  Reply printed = site.run("print('ok') error('boom')");
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, "ok" + path + ":1: boom" + trace);
  // The one superfluous call is the attempt to set the error status after the print had already
  // settled it at 200.
  EXPECT_EQ(printed.superfluousStatusCalls, 1);

  Reply withStatus = site.run("set_status(404) error('boom')");
  EXPECT_EQ(withStatus.status, 404);
  EXPECT_EQ(withStatus.body, path + ":1: boom" + trace);
}

// The relative path alone has 68 characters, beyond the length at which the interpreter shortens
// chunk names in its messages. The name is checked both in a reply and in an error that a script
// catches itself.
TEST(ScriptErrors, LongChunkNamesAreShownWhole) {
  ScriptSite site;
  const std::string relative = "a-rather-long-folder-name/and-another-long-one/deeper/still/page.lua";
  const std::string path = site.write(relative, "local t = nil\nreturn t.x");
  Reply reply = site.serve("/" + relative);
  // The 4 extra characters are those of ":2: ", so the comparison covers the path and its position
  // but not the message behind them.
  EXPECT_EQ(reply.body.substr(0, path.size() + 4), path + ":2: ") << reply.body;
  Reply caught = site.run("local ok, e = pcall(include, '" + relative + "') print(e)");
  // The text is searched for and not compared from the start, because include puts its own
  // position and wording in front of the message from the file.
  EXPECT_NE(caught.body.find(path + ":2: attempt to index"), std::string::npos) << caught.body;
}

// Writing a file below docs.lua makes that name a folder, which is routed as a script but cannot
// be read as one. That is a server error, 500, whereas a path with nothing behind it is an
// ordinary 404.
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

// Values returned by the chunk are not output: the reply stays empty with status 200. An empty
// script does not even get a Content-Type, as no body was sent.
TEST(ScriptErrors, SuccessfulRunsAnswerWithWhatTheScriptSent) {
  ScriptSite site;
  Reply empty = site.run("");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.has("Content-Type"));

  Reply returned = site.run("return 5, 'x'");
  EXPECT_EQ(returned.status, 200);
  EXPECT_EQ(returned.body, "");

  // print writes its arguments without tabs between them or a line end, so the blank comes from
  // the script. Although pcall calls error directly, the message still gets the position of the
  // script line, and a caught error has no traceback.
  Reply caught = site.run("local ok, e = pcall(error, 'x') print(ok, ' ', e)");
  EXPECT_EQ(caught.body, "false " + site.base() + "/t.lua:1: x");
}

}  // namespace
}  // namespace scripting_tests

namespace scripting_tests {
namespace {

// The stopping token is found among many equal tokens of one long line without compiling every prefix.
TEST(ScriptErrors, SyntaxErrorInALongLine) {
  // The table holds 50000 entries and then a stray comma. Trying ever longer prefixes of such a
  // line would take time growing with the square of its length.
  ScriptSite site;
  std::string script = "t = {";
  for (int i = 0; i < 50000; ++i) script += "1, ";
  script += ", 2}";
  Reply reply = site.run(script);
  // The script has 5 + 150000 + 4 = 150009 characters, so the column is 150006: the first
  // character of the closing ", 2}".
  const size_t column = script.size() - 3;  // the second of the two commas, counted from 1
  EXPECT_EQ(reply.body, site.base() + "/t.lua line:1(column:" + std::to_string(column) + ") near ',':   syntax error\n\n");
}

}  // namespace
}  // namespace scripting_tests

namespace scripting_tests {
namespace {

// The interpreter writes chunk names longer than about 60 characters as "..." and their tail in its
// own messages (and longer than 72 in those of its parser); every text a client or a script sees
// names the chunk in full. The same table runs under a short folder and under a long one.
TEST(ScriptErrors, ChunkNamesOfAnyLengthAreShownWhole) {
  struct Case {
    const char* name;
    const char* page;    // "t.lua" or "t.lsp"
    const char* source;
    const char* body;    // $P: the page's path, $B: broken.lua's, $R: raising.lua's, $L: lib.lua's
  };
  const Case cases[] = {
      {"syntax error", "t.lua", "local x = 1\nlocal = 2", "$P line:2(column:7) near '=':   syntax error\n\n"},
      {"syntax error at the end", "t.lua", "if x then\n  y = 1\n", "$P at EOF:   syntax error\n\n"},
      {"break outside a loop", "t.lua", "local a = 1\nbreak\n", "compile error near line(2) $P: no loop to break\n"},
      {"vararg outside a vararg function", "t.lua", "local a\nfunction f()\n  return ...\nend",
       "compile error near line(3) $P: cannot use '...' outside a vararg function\n"},
      {"run-time fault", "t.lua", "local t = nil\nreturn t.x",
       "$P:2: attempt to index local 't' (a nil value)\nstack traceback:\n\t$P:2: in main chunk\n\t[G]: ?\n"},
      {"error at level 1", "t.lua", "local function f()\n  error('one')\nend\nf()",
       "$P:2: one\nstack traceback:\n\t[G]: in function 'error'\n\t$P:2: in function 'f'\n\t$P:4: in main chunk\n"
       "\t[G]: ?\n"},
      {"error at level 2", "t.lua", "local function f()\n  error('two', 2)\nend\nf()",
       "$P:4: two\nstack traceback:\n\t[G]: in function 'error'\n\t$P:2: in function 'f'\n\t$P:4: in main chunk\n"
       "\t[G]: ?\n"},
      {"syntax error of an included file", "t.lua", "include('broken.lua')",
       "$P:1: include: errore esecuzione broken.lua: $B line:2(column:7) near '=':   syntax error\n\n"
       "stack traceback:\n\t[G]: in function 'include'\n\t$P:1: in main chunk\n\t[G]: ?\n"},
      {"run-time error of an included file", "t.lua", "include('raising.lua')",
       "$P:1: include: errore esecuzione raising.lua: $R:2: from lib\nstack traceback:\n\t[G]: in function 'error'\n"
       "\t$R:2: in function <$R:0>\n\t[G]: in function 'include'\n\t$P:1: in main chunk\n\t[G]: ?\n"
       "stack traceback:\n\t[G]: in function 'include'\n\t$P:1: in main chunk\n\t[G]: ?\n"},
      {"function defined in an included file", "t.lua", "include('lib.lua')\nfail_later()",
       "$L:3: attempt to index local 't' (a nil value)\nstack traceback:\n\t$L:3: in function 'fail_later'\n"
       "\t$P:2: in main chunk\n\t[G]: ?\n"},
      {"caught by pcall", "t.lua", "local ok, e = pcall(function()\n  local t = nil\n  return t.x\nend)\nio.write(e)",
       "$P:3: attempt to index local 't' (a nil value)"},
      {"caught by coroutine.resume", "t.lua",
       "local co = coroutine.create(function()\n  local t = nil\n  return t.x\nend)\nio.write(select(2, coroutine.resume(co)))",
       "$P:3: attempt to index local 't' (a nil value)"},
      {"debug.traceback", "t.lua", "local function f()\n  io.write(debug.traceback('here'))\nend\nf()",
       "here\nstack traceback:\n\t$P:2: in function 'f'\n\t$P:4: in main chunk"},
      {"loadfile of a broken file", "t.lua",
       "local folder = debug.getinfo(1, 'S').source:sub(2):gsub('t%.lua$', '')\n"
       "io.write(select(2, loadfile(folder .. 'broken.lua')))",
       "$B:2: '<name>' expected near '='"},
      {"server page including a broken file", "t.lsp", "<?lua include('broken.lua') ?>",
       "<!-- LSP error: <string>:1: include: errore esecuzione broken.lua: $B line:2(column:7) near '=':   syntax error\n\n"
       "stack traceback:\n\t[G]: in function 'include'\n\t<string>:1: in main chunk\n\t[G]: ? -->"},
      {"server page calling an included function", "t.lsp", "<?lua include('lib.lua') fail_later() ?>",
       "<!-- LSP error: $L:3: attempt to index local 't' (a nil value)\nstack traceback:\n"
       "\t$L:3: in function 'fail_later'\n\t<string>:1: in main chunk\n\t[G]: ? -->"},
  };
  ScriptSite site;
  // 96 characters, which passes both shortening limits whatever the base folder is.
  const std::string longFolder =
      "a-folder-name-long-enough/that-the-whole-script-path/passes-sixty-characters/and-eighty-as-well/";
  // The helpers are written again into each folder, since the pages include them by bare name and
  // the expected text names the copy next to the page.
  for (const std::string& folder : {std::string(), longFolder}) {
    const std::string at = site.base() + "/" + folder;
    site.write(folder + "broken.lua", "local x = 1\nlocal = 2\n");
    site.write(folder + "raising.lua", "\nerror('from lib')\n");
    site.write(folder + "lib.lua", "function fail_later()\n  local t = nil\n  return t.x\nend\n");
    for (const Case& c : cases) {
      // Cases overwrite the same page, so a request must be answered from the source as it is now
      // and not from an earlier case.
      site.write(folder + c.page, c.source);
      Reply reply = site.serve("/" + folder + c.page);
      std::string expected = withNames(
          c.body, {{"$P", at + c.page}, {"$B", at + "broken.lua"}, {"$R", at + "raising.lua"}, {"$L", at + "lib.lua"}});
      EXPECT_EQ(reply.body, expected) << c.name << (folder.empty() ? "" : " (long folder)");
    }
  }
}

// A fault that the interpreter raises while a library function runs (a comparison inside table.sort,
// an index or a call that a metamethod leads to) carries the position of the script code that called
// it, as faults in script code do. Errors that already carry a position, or were raised without one on
// purpose, stay as they are.
TEST(ScriptErrors, FaultsInsideLibraryCallsCarryTheCallersPosition) {
  struct Case {
    const char* name;
    const char* script;
    const char* firstLine;  // of the body, $P for the script path
  };
  const Case cases[] = {
      {"comparison inside table.sort", "local t = {1, 'a', 2}\ntable.sort(t)", "$P:2: attempt to compare string with number"},
      {"tables compared inside table.sort", "\ntable.sort({{}, {}})", "$P:2: attempt to compare two table values"},
      {"index through a metamethod", "\nstring.gsub('x', 'x', setmetatable({}, {__index = 5}))",
       "$P:2: attempt to index a number value"},
      {"call through a metamethod", "local lt = {__lt = 5}\ntable.sort({setmetatable({}, lt), setmetatable({}, lt)})",
       "$P:2: attempt to call a number value"},
      {"invalid key to next", "\n\nnext({}, 'absent')", "$P:3: invalid key to 'next'"},
      {"yield from the main chunk", "\ncoroutine.yield(1)", "$P:2: attempt to yield across metamethod/C-call boundary"},
      {"caught by pcall", "\nio.write(select(2, pcall(table.sort, {1, 'a'})))", "$P:2: attempt to compare string with number"},
      {"inside a coroutine", "local co = coroutine.create(function()\n  table.sort({1, 'a'})\nend)\n"
       "io.write(select(2, coroutine.resume(co)))", "$P:2: attempt to compare string with number"},
      {"argument error keeps its one position", "\ntable.sort(nil)", "$P:2: bad argument #1 to 'sort' (table expected, got nil)"},
      {"error at level 0 stays bare", "error('attempt to compare nothing', 0)", "attempt to compare nothing"},
  };
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  for (const Case& c : cases) {
    Reply reply = site.run(c.script);
    // Compares the message without its traceback. When the script caught the error and wrote it
    // itself there is no line end; find then returns npos and substr takes the whole body.
    EXPECT_EQ(reply.body.substr(0, reply.body.find('\n')), withPath(c.firstLine, path)) << c.name;
  }
}

// An error raised inside a function that coroutine.wrap runs reaches its caller with the one position
// prefix it was raised with.
TEST(ScriptErrors, WrappedCoroutinesPassTheirErrorsOnUnchanged) {
  struct Case {
    const char* name;
    const char* script;
    const char* body;  // $P for the script path
  };
  // The traceback belongs to the caller: the coroutine appears as a host function 'f' and the
  // frames inside it are not listed. In the case wrapped twice, the error crosses two coroutines
  // and must still have a single prefix. The last case checks that ordinary values are unharmed:
  // f(1) yields 1 + 1 = 2, then f(5) resumes with b = 5 and returns 10 and 'end', which gives "2
  // 10 end".
  const Case cases[] = {
      {"error with a text", "local f = coroutine.wrap(function()\n  error('inside')\nend)\nf()",
       "$P:2: inside\nstack traceback:\n\t[G]: in function 'f'\n\t$P:4: in main chunk\n\t[G]: ?\n"},
      {"run-time fault", "local f = coroutine.wrap(function()\n  local t = nil\n  return t.x\nend)\nf()",
       "$P:3: attempt to index local 't' (a nil value)\nstack traceback:\n\t[G]: in function 'f'\n"
       "\t$P:5: in main chunk\n\t[G]: ?\n"},
      {"error without a position", "local f = coroutine.wrap(function() error('bare', 0) end)\nf()",
       "bare\nstack traceback:\n\t[G]: in function 'f'\n\t$P:2: in main chunk\n\t[G]: ?\n"},
      {"wrapped twice", "local f = coroutine.wrap(function()\n  coroutine.wrap(function()\n    error('deep')\n  end)()\nend)\n"
       "local ok, e = pcall(f)\nio.write(e)", "$P:3: deep"},
      {"caught by pcall", "local f = coroutine.wrap(function()\n  error('caught')\nend)\nio.write(select(2, pcall(f)))",
       "$P:2: caught"},
      {"resuming a dead coroutine", "local f = coroutine.wrap(function() end)\nf()\nio.write(select(2, pcall(f)))",
       "$P:3: cannot resume dead coroutine"},
      {"values in and out", "local f = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2, 'end' end)\n"
       "io.write(f(1), ' ', table.concat({f(5)}, ' '))", "2 10 end"},
  };
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";
  for (const Case& c : cases) {
    // The whole body is compared, so a second position prefix or an extra traceback line would
    // fail the case.
    EXPECT_EQ(site.run(c.script).body, withPath(c.body, path)) << c.name;
  }
}

}  // namespace
}  // namespace scripting_tests
