// The web functions as scripts see them: output, headers, status, parameters, request data, files
// and URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "script_fixture.h"
#include "support/temp_dir.h"

namespace scripting_tests {
namespace {

struct OutputCase {
  const char* script;
  const char* body;
};

// Print joins its arguments without separators or a final newline. io.write returns nothing, so
// select counts 0 and chaining a second write onto it fails. By then the first write has already
// gone out, which is why that row reads atrue: the a comes from inside pcall, the true from the
// comparison.
TEST(WebFunctions, Output) {
  const OutputCase cases[] = {
      {"print('a', 1, true)", "a1true"},
      {"print()", ""},
      {"io.write('x', nil, 2.5) io.write()", "xnil2.5"},
      {"print(select('#', io.write('x')))", "x0"},
      {"print(io.read == nil, io.open == nil, getmetatable(io) == nil)", "truetruetrue"},
      {"print(require('io') ~= io, package.loaded.io.write ~= io.write, type(require('io').open))",
       "truetruefunction"},
      {"print(pcall(function() io.write('a'):write('b') end) == false)", "atrue"},
      {"x = 1 print(_VERSION)", "Lua 5.1"},
  };
  ScriptSite site;
  for (const OutputCase& c : cases) {
    Reply reply = site.run(c.script);
    EXPECT_EQ(reply.status, 200) << c.script;
    EXPECT_EQ(reply.body, c.body) << c.script;
  }
}

// Even a write of no bytes sends the headers with status 200. The header set afterwards is lost,
// and the late 404 is only counted as superfluous.
TEST(WebFunctions, EmptyWriteCommitsTheResponse) {
  ScriptSite site;
  Reply reply = site.run("io.write('') set_header('X-Late', 'y') set_status(404)");
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.headers.has("X-Late"));
  EXPECT_EQ(reply.superfluousStatusCalls, 1);
}

TEST(WebFunctions, Headers) {
  ScriptSite site;
  Reply before = site.run("set_header('content-type', 'text/plain') print('<html>')");
  EXPECT_EQ(before.contentType, "text/plain");

  Reply after = site.run("print('<html>') set_header('content-type', 'text/plain')");
  EXPECT_EQ(after.contentType, "text/html; charset=utf-8");

  // Header names are matched without regard to case and a second call replaces the first value, so
  // one entry remains. The number 2 is stored as text.
  Reply twice = site.run("set_header('x-my-header', 'one') set_header('X-MY-HEADER', 2) print('x')");
  const std::vector<std::string>* values = twice.headers.values("X-My-Header");
  // A missing header gives a null pointer here, so the test must stop before the dereference
  // below.
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(*values, std::vector<std::string>{"2"});
}

TEST(WebFunctions, Status) {
  ScriptSite site;
  const std::string path = site.base() + "/t.lua";

  Reply notFound = site.run("set_status(404) print('gone')");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "gone");

  // A fractional status is cut toward zero, not rounded: 201.9 becomes 201.
  Reply fraction = site.run("set_status(201.9)");
  EXPECT_EQ(fraction.status, 201);

  // Once print has committed the response, both later calls are counted and neither changes it.
  // Even 42, which raises an error when it comes first, passes without one here, and the script
  // goes on to print y.
  Reply late = site.run("print('x') set_status(200) set_status(42) print('y')");
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "xy");
  EXPECT_EQ(late.superfluousStatusCalls, 2);

  // Before anything is sent, an impossible code raises an error. Left uncaught, it ends the script
  // with a 500 whose body is the message and the traceback; the message itself carries no file
  // position.
  Reply refused = site.run("set_status(42)");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "invalid WriteHeader code 42\nstack traceback:\n\t[G]: in function 'set_status'\n\t" +
                              path + ":1: in main chunk\n\t[G]: ?\n");

  // NaN has no integer value and shows up as the smallest signed 64-bit number. The two messages
  // run together because print puts nothing between them.
  Reply caught = site.run("print(select(2, pcall(set_status, 1000)), select(2, pcall(set_status, 0/0)))");
  EXPECT_EQ(caught.body, "invalid WriteHeader code 1000invalid WriteHeader code -9223372036854775808");

  // The usual Lua conversion of numeric strings is not applied to the status. Only the first line
  // is compared, which leaves the traceback out.
  Reply text = site.run("set_status('404')");
  EXPECT_EQ(text.status, 500);
  EXPECT_EQ(text.body.substr(0, text.body.find('\n')),
            path + ":1: bad argument #1 to set_status (number expected, got string)");

  // An informational status is recorded apart from the final one and does not commit the response,
  // so a header set after it still goes out and the status ends as 200.
  Reply informational = site.run("set_status(103) set_header('X-After', '1') print('body')");
  EXPECT_EQ(informational.informational, std::vector<int>{103});
  EXPECT_EQ(informational.status, 200);
  EXPECT_TRUE(informational.headers.has("X-After"));
}

struct ParamCase {
  const char* method;
  const char* target;
  const char* body;
  const char* contentType;
  const char* expected;  // param('name') .. '|' .. param('other')
};

// The first query value wins even when it is blank: name=&name=b does not fall through to b. A
// pair holding a semicolon is dropped whole while its neighbours stay, so name=a;b&other=1 still
// yields other. An absent parameter cannot be nil, since io.write would show that as the word nil.
TEST(WebFunctions, Param) {
  // A url-encoded POST body is looked at before the query, so name=x there beats name=y in the
  // target. A blank body value falls back to the query. The body plays no part for multipart
  // forms, for PUT, or for a lower-case post, as the method is compared exactly.
  const ParamCase cases[] = {
      {"GET", "/p.lua?name=a&name=b", "", "", "a|"},
      {"GET", "/p.lua?other=x+y%21", "", "", "|x y!"},
      {"GET", "/p.lua?name=&name=b", "", "", "|"},
      {"GET", "/p.lua?name=a;b&other=1", "", "", "|1"},
      {"POST", "/p.lua?name=y", "name=x", "application/x-www-form-urlencoded", "x|"},
      {"POST", "/p.lua?name=y", "name=", "application/x-www-form-urlencoded; charset=utf-8", "y|"},
      {"POST", "/p.lua?other=q", "name=x&other=b", "application/x-www-form-urlencoded", "x|b"},
      {"POST", "/p.lua?name=y", "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nx\r\n--b--\r\n",
       "multipart/form-data; boundary=b", "y|"},
      {"PUT", "/p.lua?name=y", "name=x", "application/x-www-form-urlencoded", "y|"},
      {"post", "/p.lua?name=y", "name=x", "application/x-www-form-urlencoded", "y|"},
  };
  ScriptSite site;
  site.write("p.lua", "io.write(param('name'), '|', param('other'))");
  for (const ParamCase& c : cases) {
    Reply reply = site.serve(c.target, c.method, c.body, c.contentType);
    EXPECT_EQ(reply.body, c.expected) << c.method << " " << c.target << " " << c.body;
  }
}

// A number is turned into its text before the lookup, so 2.5 finds the key spelled 2.5.
TEST(WebFunctions, ParamNamesMayBeNumbers) {
  ScriptSite site;
  site.write("p.lua", "io.write(param(1), param(2.5))");
  EXPECT_EQ(site.serve("/p.lua?1=one&2.5=two").body, "onetwo");
}

// A finalizer may run inside a host function, while its result is being handed to the script, and call
// host functions of its own: each call still returns its own value.
TEST(WebFunctions, FinalizersCallingHostFunctionsMidCallDoNotChangeTheirResults) {
  ScriptSite site;
  site.write("a.txt", std::string(40, 'a'));
  site.write("b.txt", std::string(4000, 'b'));
  // Each round leaves a proxy behind as garbage, and the filler strings, 1000 to 1006 bytes long,
  // push the collector on so that finalizers run at varying points. Finalizers fetch b while the
  // main loop fetches a, with very different sizes: 4000 bytes against 40 for the files, 300
  // against 5 for the parameters. A result kept in storage shared between calls would be
  // overwritten and counted in wrong.
  site.write("p.lua", R"(
    local wrong = 0
    for round = 1, 3000 do
      getmetatable(newproxy(true)).__gc = function() param('b') read_file('b.txt') get_request() end
      local filler = string.rep('z', 1000 + round % 7)
      if param('a') ~= 'alpha' then wrong = wrong + 1 end
      if read_file('a.txt') ~= string.rep('a', 40) then wrong = wrong + 1 end
      local query = get_request().query_params
      if query.a ~= 'alpha' or #query.b ~= 300 then wrong = wrong + 1 end
    end
    io.write(wrong))");
  EXPECT_EQ(site.serve("/p.lua?a=alpha&b=" + std::string(300, 'B')).body, "0");
}

// The query field stays raw, with %20 in place, while query_params holds decoded values. Of two
// values for a the first is kept, giving 1 2. A key that is present but blank, like c, differs
// from the absent b, which is nil.
TEST(WebFunctions, RequestData) {
  ScriptSite site;
  site.write("app/p.lua",
             "local r = get_request() "
             "io.write(r.method, '|', r.path, '|', r.query, '|', r.remote_addr, '|', r.host, '|', "
             "r.query_params.a, '|', tostring(r.query_params.b), '|', tostring(r.query_params.c))");
  EXPECT_EQ(site.serve("/app/p.lua?a=1%202&c=&a=3").body, "GET|/app/p.lua|a=1%202&c=&a=3|127.0.0.1:40000|localhost|1 2|nil|");
  EXPECT_EQ(site.serve("/app/p.lua").body, "GET|/app/p.lua||127.0.0.1:40000|localhost|nil|nil|nil");
}

// In these cases the id is the path segment that begins with fol, at any depth, and it may be the
// script's own file name, as with follow.lua. root_dir joins the base folder and the id alone, so
// the docs part does not appear in it. Without such a segment the id is blank and root_dir is the
// base folder.
TEST(WebFunctions, Folium) {
  ScriptSite site;
  const std::string script =
      "local f = get_folium(1, 2) io.write(f.id, '|', f.script_path, '|', f.script_dir, '|', f.root_dir)";
  site.write("fola/app/page.lua", script);
  site.write("docs/folder/x.lua", script);
  site.write("x.lua", script);
  site.write("follow.lua", script);
  const std::string& base = site.base();
  EXPECT_EQ(site.serve("/fola/app/page.lua").body, "fola|/fola/app/page.lua|/fola/app|" + base + "/fola");
  EXPECT_EQ(site.serve("/docs/folder/x.lua").body, "folder|/docs/folder/x.lua|/docs/folder|" + base + "/folder");
  EXPECT_EQ(site.serve("/x.lua").body, "|/x.lua|/|" + base);
  EXPECT_EQ(site.serve("/follow.lua").body, "follow.lua|/follow.lua|/|" + base + "/follow.lua");
}

// One slash is put between host and path only if the argument does not bring its own, so //a b?c
// keeps both of its slashes. Nothing is escaped: the space stays a space. Calling with no argument
// gives no URL at all, whereas an explicit nil is an error, as ArgumentErrors checks.
TEST(WebFunctions, MakeUrl) {
  ScriptSite site;
  site.write("u.lua",
             "io.write(make_url(), '|', make_url('/fola/x.lua'), '|', make_url('fola/x.lua'), '|', make_url(''), "
             "'|', make_url('//a b?c'), '|', make_url(3))");
  // The request is built by hand because the other serve overload offers no way to set the host or
  // TLS.
  http::Request request = testing_support::makeRequest("GET", "/u.lua");
  request.host = "localhost:8080";
  EXPECT_EQ(site.serve(request).body,
            "|http://localhost:8080/fola/x.lua|http://localhost:8080/fola/x.lua|http://localhost:8080/|"
            "http://localhost:8080//a b?c|http://localhost:8080/3");
  request.tls = true;
  site.write("u.lua", "io.write(make_url('x'))");
  EXPECT_EQ(site.serve(request).body, "https://localhost:8080/x");
}

TEST(WebFunctions, ReadAndWriteFiles) {
  ScriptSite site;
  // The count of 11 takes in the NUL and the newline; without it the content would end after line.
  site.write("data/in.txt", std::string("line\0bytes\n", 11));
  Reply read = site.run(
      "local c, e = read_file('/data/in.txt') io.write(#c, tostring(e), '|') "
      "local c2 = read_file('data/in.txt') io.write(tostring(c2 == c), '|') "
      "local m, e2 = read_file('missing.txt') io.write(tostring(m), '|', e2)");
  EXPECT_EQ(read.body, "11nil|true|nil|open " + site.base() + "/missing.txt: no such file or directory");

  // Missing folders are created on the way, an existing file is replaced and the number 12 is
  // written as text. The last call fails because f.txt is a file and cannot act as a folder for
  // below.
  Reply write = site.run(
      "local ok, e = write_file('new/dir/f.txt', 'hello') io.write(tostring(ok), tostring(e), '|') "
      "io.write(read_file('new/dir/f.txt'), '|') "
      "ok, e = write_file('/new/dir/f.txt', 12) io.write(tostring(ok), read_file('new/dir/f.txt'), '|') "
      "ok, e = write_file('new/dir/f.txt/below', 'x') io.write(tostring(ok), '|', e)");
  EXPECT_EQ(write.body, "truenil|hello|true12|false|open " + site.base() +
                            "/new/dir/f.txt/below: not a directory");
  // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat((site.base() + "/new/dir").c_str(), &info), 0);
  // With a mask of 022 the folder keeps 0755; with 077 it would be 0700. Masking the expected
  // value makes the test independent of the environment.
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~mask);
  ASSERT_EQ(::stat((site.base() + "/new/dir/f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

// A NUL byte in a name refuses it, also inside a segment that a ".." after it would take away.
TEST(WebFunctions, ANameHoldingANulIsRefusedWhereverItStands) {
  ScriptSite site;
  site.write("files/data.txt", "data");
  site.write("inc.lua", "io.write('included')");
  // With the dots resolved first, these names would lead to files/data.txt, files/written.txt and
  // inc.lua, and all three calls would succeed.
  Reply reply = site.run(
      "local c, e = read_file('files/secret\\0/../data.txt') io.write(tostring(c), '|', tostring(e ~= nil), '|') "
      "local ok = write_file('files/evil\\0/../written.txt', 'x') io.write(tostring(ok), '|') "
      "io.write(tostring(pcall(include, 'missing\\0/../inc.lua')))");
  EXPECT_EQ(reply.body, "nil|true|false|false");
  struct stat info {};
  EXPECT_NE(::stat((site.base() + "/files/written.txt").c_str(), &info), 0);
  Reply text = site.run("local c, e = read_file('a\\0/../files/data.txt') io.write(e)");
  // The message keeps the name as given, NUL and dots included. The 39 counts every byte of the
  // tail: 21 for the name with its leading slash, 2 for the colon and space, 16 for the reason.
  EXPECT_EQ(text.body, "open " + site.base() + std::string("/a\0/../files/data.txt: invalid argument", 39));
}

// All three spellings of lib.lua, even the one with a leading slash, lead to the folder of the
// requested script, so shared reaches 3. The include inside sub/nested.lua also starts from app
// and not from app/sub, which raises shared to 4. Globals such as greet outlive the included file,
// while its local hidden does not.
TEST(WebFunctions, Include) {
  ScriptSite site;
  const std::string base = site.base();
  site.write("app/lib.lua", "shared = (shared or 0) + 1 local hidden = 1 function greet() return 'hi' end");
  site.write("app/sub/nested.lua", "include('lib.lua') nestedRan = true");
  site.write("app/broken.lua", "x = = 1");
  site.write("app/fails.lua", "error('inside')");
  site.write("app/p.lua",
             "include('./lib.lua') include('lib.lua') include('/lib.lua') "
             "io.write(shared, greet(), tostring(hidden), '|') "
             "include('sub/nested.lua') io.write(shared, tostring(nestedRan), '|') "
             "local ok, e = pcall(include, 'missing.lua') io.write(e, '|') "
             "ok, e = pcall(include, './broken.lua') io.write(e, '|') "
             "ok, e = pcall(include, 'fails.lua') io.write(e)");
  Reply reply = site.serve("/app/p.lua");
  // Each message starts with the position of the include call in p.lua. What follows depends on
  // the stage that failed: the stat error, the syntax error with line and column, or the runtime
  // error with a traceback taken inside the included file.
  std::string expected =
      "3hinil|4true|" + base + "/app/p.lua:1: include: file missing.lua non trovato (stat " + base +
      "/app/missing.lua: no such file or directory)|" + base + "/app/p.lua:1: include: errore esecuzione broken.lua: " +
      base + "/app/broken.lua line:1(column:5) near '=':   syntax error\n|" + base +
      "/app/p.lua:1: include: errore esecuzione fails.lua: " + base + "/app/fails.lua:1: inside\nstack traceback:\n"
      "\t[G]: in function 'error'\n\t" + base + "/app/fails.lua:1: in function <" + base + "/app/fails.lua:0>\n"
      "\t[G]: in function (anonymous)\n\t[G]: in function 'pcall'\n\t" + base + "/app/p.lua:1: in main chunk\n\t[G]: ?";
  EXPECT_EQ(reply.body, expected);
}

TEST(WebFunctions, IncludeErrorEndsTheScriptWithItsOwnTraceback) {
  ScriptSite site;
  const std::string base = site.base();
  site.write("lib.lua", "\nerror('x')");
  Reply reply = site.run("include('lib.lua')");
  EXPECT_EQ(reply.status, 500);
  // Two tracebacks follow each other: the first was taken while lib.lua was still running, the
  // second when the resulting error left t.lua.
  EXPECT_EQ(reply.body, base + "/t.lua:1: include: errore esecuzione lib.lua: " + base +
                            "/lib.lua:2: x\nstack traceback:\n\t[G]: in function 'error'\n\t" + base +
                            "/lib.lua:2: in function <" + base + "/lib.lua:0>\n\t[G]: in function 'include'\n\t" +
                            base + "/t.lua:1: in main chunk\n\t[G]: ?\nstack traceback:\n\t[G]: in function "
                            "'include'\n\t" + base + "/t.lua:1: in main chunk\n\t[G]: ?\n");
}

TEST(WebFunctions, IncludeOfItselfEndsAtTheCallLimit) {
  ScriptSite site;
  Reply reply = site.run("include('t.lua')");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("stack overflow"), std::string::npos);
  // The last traceback line is 8 bytes long, so finding it at size minus 8 means the body ends
  // with it and was not cut short.
  EXPECT_EQ(reply.body.rfind("\t[G]: ?\n"), reply.body.size() - 8);
}

struct ArgumentCase {
  const char* call;
  const char* message;  // after the position prefix
};

// A missing argument is reported as nil. The function name in a message comes from the way the
// call is written: a local alias gives p, and a call through a table index gives a question mark.
TEST(WebFunctions, ArgumentErrors) {
  const ArgumentCase cases[] = {
      {"param()", "bad argument #1 to param (string expected, got nil)"},
      {"param({})", "bad argument #1 to param (string expected, got table)"},
      {"set_header(nil, 'x')", "bad argument #1 to set_header (string expected, got nil)"},
      {"set_header('a')", "bad argument #2 to set_header (string expected, got nil)"},
      {"set_header('a', true)", "bad argument #2 to set_header (string expected, got boolean)"},
      {"set_status()", "bad argument #1 to set_status (number expected, got nil)"},
      {"set_status(channel.make())", "bad argument #1 to set_status (number expected, got channel)"},
      {"include(print)", "bad argument #1 to include (string expected, got function)"},
      {"read_file(coroutine.create(function() end))", "bad argument #1 to read_file (string expected, got thread)"},
      {"write_file('a', newproxy())", "bad argument #2 to write_file (string expected, got userdata)"},
      {"make_url(nil)", "bad argument #1 to make_url (string expected, got nil)"},
      {"local p = param p(false)", "bad argument #1 to p (string expected, got boolean)"},
      {"local t = {param} t[1]()", "bad argument #1 to ? (string expected, got nil)"},
      {"io.write(1) io.write(io.write(2))", ""},
  };
  ScriptSite site;
  // The call under test stands on the second line of the script, after the line that opens pcall,
  // hence the 2.
  const std::string prefix = site.base() + "/t.lua:2: ";
  for (const ArgumentCase& c : cases) {
    Reply reply = site.run(std::string("local ok, e = pcall(function()\n") + c.call + "\nend) io.write(tostring(e))");
    // A row without a message is only run, and its body is not compared.
    if (std::string(c.message).empty()) continue;
    EXPECT_EQ(reply.body, prefix + c.message) << c.call;
  }
}

TEST(WebFunctions, GetFunctionsIgnoreTheirArguments) {
  ScriptSite site;
  EXPECT_EQ(site.run("io.write(type(get_request({}, nil, 1)), type(get_folium(print)))").body, "tabletable");
}

}  // namespace
}  // namespace scripting_tests
