// End-to-end: .lua and .lsp pages served by the real server binary over real sockets — output,
// parameters by GET and POST (curl as the client), the body limit, error replies, server pages, and
// the server going on serving after scripts that fail in every way.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;

// One server process and one folder are shared by the whole suite, so a test must leave the server
// running and must not change pages that other tests request. Test bodies compare replies with the
// scripts written here, so a script and its expected text have to change together.
class ScriptingE2E : public ::testing::Test {
 protected:
  // googletest calls this once, before the first test of the suite. The pages are written first
  // and the server started last, and a server that doesn't become ready is reported together with
  // its log.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    dir_->write("hello.lua", "print('Hello, ', 'world')");
    dir_->write("params.lua", "io.write('name=', param('name'), ' other=', param('other'))");
    // Replies with the length of `name` instead of its value, so the body limit test can send
    // about a megabyte without getting it echoed back.
    dir_->write("lenparams.lua", "io.write(#param('name'), ' ', param('other'))");
    dir_->write("request.lua",
                "local r = get_request() io.write(r.method, ' ', r.path, ' ', r.query, ' ', r.host, ' ', "
                "r.remote_addr, ' ', make_url('/x.lua'))");
    dir_->write("nothing.lua", "local x = 1");
    dir_->write("error.lua", "local a = 1\n\nerror('boom')");
    dir_->write("syntax.lua", "x = = 1");
    dir_->write("late-error.lua", "print('partial') error('late')");
    // The order of calls is what is tested: one header is set before set_status and one after it,
    // and just the first is expected in the reply.
    dir_->write("status.lua", "set_header('X-Custom', 'yes') set_status(404) set_header('X-Late', 'no') print('<html><p>gone</p>')");
    dir_->write("refused.lua", "set_status(42)");
    dir_->write("header.lua", "set_header('content-type', 'text/plain') print('<html>')");
    // The pending addition keeps this from being a tail call. A plain `return f()` would reuse its
    // frame and loop forever instead of overflowing the stack.
    dir_->write("recursion.lua", "local function f() return 1 + f() end f()");
    // The global P keeps the object reachable while the script runs, so its failing finaliser is
    // left for the time when the interpreter state is torn down.
    dir_->write("finaliser.lua", "P = newproxy(true) getmetatable(P).__gc = function() error('gc') end");
    dir_->write("selfinclude.lua", "include('selfinclude.lua')");
    dir_->write("app/lib/util.lua", "function shout(s) return s:upper() end");
    // The include path is relative to the including script's folder, not to the site root:
    // `lib/util.lua` is found under `app/`. `shout` is a global there, which is how the including
    // script can call it.
    dir_->write("app/page.lua", "include('lib/util.lua') print(shout('included'))");
    dir_->write("fola/where.lua", "local f = get_folium() io.write(f.id, ' ', f.script_dir)");
    dir_->write("page.lsp",
                "<html><body><?lua title = 'Page' print('<h1>', title, '</h1>') ?><p>text</p>"
                "<?lua for i = 1, 3 do print('<li>', i, '</li>') end ?><?lua print(param('q')) ?></body></html>");
    // Level 0 makes `error` leave out the position prefix, so the expected message starts with the
    // bare text `block failed`.
    dir_->write("broken.lsp", "<p><?lua error('block failed', 0) ?></p><?lua print('after') ?>");
    dir_->write("status.lsp", "<html><?lua set_status(404) ?><p>missing</p></html>");
    dir_->write("direct.lsp", "<p>page</p><?lua io.write('first') ?>");
    dir_->write("plain.lsp", "no blocks at all");
    dir_->write(kDeep + "syntax.lua", "local x = 1\nlocal = 2");
    dir_->write(kDeep + "sort.lua", "local t = {1, 'a', 2}\ntable.sort(t)");
    dir_->write(kDeep + "wrap.lua", "local f = coroutine.wrap(function()\n  error('inside')\nend)\nf()");
    dir_->write(kDeep + "inf.lua", "local z = -0.0\nio.write(tostring(1/0), ' ', 7/0, ' ', -7/0)");
    // The last argument is the body limit in megabytes, which BodyOverTheLimitGivesNoBodyValues
    // relies on to the byte.
    server_ = new ServerProcess({"-dir", dir_->path(), "-max-upload", "1"});
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from.
    delete server_;
    delete dir_;
  }
  static int port() { return server_->port(); }
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  static std::string base() { return dir_->path(); }

  // A folder as deep as real sites put their scripts, so that every script path below it is longer
  // than the interpreter's own messages show whole.
  static inline const std::string kDeep = "var/www/example.com/public_html/app/forms/contact/handlers/";

  static TempDir* dir_;
  static ServerProcess* server_;
};

TempDir* ScriptingE2E::dir_ = nullptr;
ServerProcess* ScriptingE2E::server_ = nullptr;

// In a .lua page `print` adds neither a tab between its arguments nor a newline after them, as the
// exact body shows. HEAD gives the same status with an empty body.
TEST_F(ScriptingE2E, LuaPageOutput) {
  HttpResponse res = httpRequest(port(), "GET", "/hello.lua");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "Hello, world");
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  // The newline in the searched text pins the end of the log line: nothing may follow the path.
  EXPECT_TRUE(server_->waitForLog("[LUA] /hello.lua\n")) << server_->log();

  HttpResponse head = httpRequest(port(), "HEAD", "/hello.lua");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(ScriptingE2E, ScriptWritingNothing) {
  HttpResponse res = httpRequest(port(), "GET", "/nothing.lua");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.header("Content-Length"), "0");
  EXPECT_FALSE(res.hasHeader("Content-Type"));
}

// Pins where `param` looks. The first of repeated query values wins, a form body sent by POST goes
// before the query, and an empty body value falls back to the query. Multipart bodies and PUT
// bodies are not consulted, and a missing parameter reads as an empty string.
TEST_F(ScriptingE2E, ParametersByGetAndPost) {
  auto [s1, get] = curl({url("/params.lua?name=a&name=b&other=x+y")});
  EXPECT_EQ(get, "name=a other=x y");
  auto [s2, post] = curl({"-d", "name=fromBody", url("/params.lua?name=fromQuery&other=q")});
  EXPECT_EQ(post, "name=fromBody other=q");
  auto [s3, emptyBody] = curl({"-d", "name=", url("/params.lua?name=fromQuery")});
  EXPECT_EQ(emptyBody, "name=fromQuery other=");
  auto [s4, multipart] = curl({"-F", "name=part", url("/params.lua?name=q")});
  EXPECT_EQ(multipart, "name=q other=");
  auto [s5, put] = curl({"-X", "PUT", "-d", "name=put", url("/params.lua?name=q")});
  EXPECT_EQ(put, "name=q other=");
}

TEST_F(ScriptingE2E, BodyOverTheLimitGivesNoBodyValues) {
  // The limit is 1 MB: a body of exactly that size is read, one byte more gives no body values.
  TempDir bodies;
  // The prefix `other=o&name=` is 13 bytes long, so 1048563 letters bring the body to exactly
  // 1048576 bytes, and the script answers `1048563 o`.
  std::string atLimit = "other=o&name=" + std::string((1 << 20) - 13, 'x');
  auto [s1, fits] = curl({"--data-binary", "@" + bodies.write("fits", atLimit), url("/lenparams.lua?name=q")});
  EXPECT_EQ(fits, std::to_string((1 << 20) - 13) + " o");
  // With one byte more the whole body is dropped, not cut: `name` comes from the query as `q`, of
  // length 1, and `other` is empty, which gives `1 `.
  auto [s2, over] = curl({"--data-binary", "@" + bodies.write("over", atLimit + "y"), url("/lenparams.lua?name=q")});
  EXPECT_EQ(over, "1 ");
}

TEST_F(ScriptingE2E, RequestData) {
  // The query is expected back undecoded, with `%20` intact. The client's port differs from run to
  // run, so the reply is matched by a pattern.
  HttpResponse res = httpRequest(port(), "GET", "/request.lua?a=1%202");
  std::regex shape("GET /request\\.lua a=1%202 localhost 127\\.0\\.0\\.1:[0-9]+ http://localhost/x\\.lua");
  EXPECT_TRUE(std::regex_match(res.body, shape)) << res.body;
  // curl names the port in its Host header, and the URL the script builds keeps it.
  auto [status, viaCurl] = curl({url("/request.lua")});
  const std::string hostPort = "127.0.0.1:" + std::to_string(port());
  EXPECT_NE(viaCurl.find(" " + hostPort + " "), std::string::npos) << viaCurl;
  EXPECT_NE(viaCurl.find("http://" + hostPort + "/x.lua"), std::string::npos) << viaCurl;
  // For a script in `/fola/`, `id` is the folder name without a slash and `script_dir` is the URL
  // path with one.
  EXPECT_EQ(httpRequest(port(), "GET", "/fola/where.lua").body, "fola /fola");
  EXPECT_EQ(httpRequest(port(), "GET", "/app/page.lua").body, "INCLUDED");
}

TEST_F(ScriptingE2E, ErrorReplies) {
  HttpResponse error = httpRequest(port(), "GET", "/error.lua");
  EXPECT_EQ(error.status, 500);
  EXPECT_EQ(error.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(error.header("X-Content-Type-Options"), "nosniff");
  // Error texts carry the script's full path on disk. The line is 3 because the script has an
  // empty second line.
  const std::string path = base() + "/error.lua";
  EXPECT_EQ(error.body, path + ":3: boom\nstack traceback:\n\t[G]: in function 'error'\n\t" + path +
                            ":3: in main chunk\n\t[G]: ?\n");

  HttpResponse syntax = httpRequest(port(), "GET", "/syntax.lua");
  EXPECT_EQ(syntax.status, 500);
  EXPECT_EQ(syntax.body, base() + "/syntax.lua line:1(column:5) near '=':   syntax error\n\n");

  HttpResponse refused = httpRequest(port(), "GET", "/refused.lua");
  EXPECT_EQ(refused.status, 500);
  // Only the first line is compared, leaving the rest of the error reply open.
  EXPECT_EQ(refused.body.substr(0, refused.body.find('\n')), "invalid WriteHeader code 42");
}

TEST_F(ScriptingE2E, ErrorTextsOfScriptsInADeepFolder) {
  struct Case {
    const char* script;
    int status;
    std::string body;  // the first line when `wholeBody` is false; "$P" for the script path
    bool wholeBody;
  };
  const Case cases[] = {
      {"syntax.lua", 500, "$P line:2(column:7) near '=':   syntax error\n\n", true},
      {"sort.lua", 500, "$P:2: attempt to compare string with number", false},
      {"wrap.lua", 500, "$P:2: inside\nstack traceback:\n\t[G]: in function 'f'\n\t$P:4: in main chunk\n\t[G]: ?\n", true},
      {"inf.lua", 200, "+Inf +Inf -Inf", true},
  };
  for (const Case& c : cases) {
    HttpResponse res = httpRequest(port(), "GET", "/" + kDeep + c.script);
    std::string expected = c.body;
    const std::string path = base() + "/" + kDeep + c.script;
    // The search resumes behind the inserted path, so text within the path is never taken for
    // another placeholder. wrap.lua needs this loop, having two placeholders.
    for (size_t at = expected.find("$P"); at != std::string::npos; at = expected.find("$P", at + path.size())) {
      expected.replace(at, 2, path);
    }
    EXPECT_EQ(res.status, c.status) << c.script;
    EXPECT_EQ(c.wholeBody ? res.body : res.body.substr(0, res.body.find('\n')), expected) << c.script;
  }
}

// Once the script has written output the status stays 200 even though it fails, and the error text
// follows directly after `partial`, with no line break between them.
TEST_F(ScriptingE2E, ErrorAfterOutputIsAppended) {
  HttpResponse res = httpRequest(port(), "GET", "/late-error.lua");
  EXPECT_EQ(res.status, 200);
  const std::string path = base() + "/late-error.lua";
  EXPECT_EQ(res.body, "partial" + path + ":1: late\nstack traceback:\n\t[G]: in function 'error'\n\t" + path +
                          ":1: in main chunk\n\t[G]: ?\n");
  EXPECT_TRUE(server_->waitForLog("superfluous")) << server_->log();
}

TEST_F(ScriptingE2E, StatusAndHeaders) {
  HttpResponse status = httpRequest(port(), "GET", "/status.lua");
  EXPECT_EQ(status.status, 404);
  EXPECT_EQ(status.header("X-Custom"), "yes");
  EXPECT_FALSE(status.hasHeader("X-Late"));
  // status.lua sets no content type; the HTML type comes with a body that starts with `<html>`.
  // header.lua below writes the same start but names its own type, in lower case, and that one is
  // kept.
  EXPECT_EQ(status.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(status.body, "<html><p>gone</p>");

  HttpResponse header = httpRequest(port(), "GET", "/header.lua");
  EXPECT_EQ(header.header("Content-Type"), "text/plain");
}

TEST_F(ScriptingE2E, ServerPages) {
  HttpResponse page = httpRequest(port(), "GET", "/page.lsp?q=query");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html");
  // In a server page `print` does end with a newline, unlike in a .lua page, and each block's
  // output stands where the block stood.
  EXPECT_EQ(page.body,
            "<html><body><h1>Page</h1>\n<p>text</p><li>1</li>\n<li>2</li>\n<li>3</li>\nquery\n</body></html>");
  EXPECT_TRUE(server_->waitForLog("[LSP] /page.lsp\n")) << server_->log();

  HttpResponse broken = httpRequest(port(), "GET", "/broken.lsp");
  EXPECT_EQ(broken.status, 200);
  // A failing block turns into an HTML comment in its own place. The page keeps status 200 and the
  // later block still runs. The block's code has no file name, so the traceback says `<string>`.
  EXPECT_EQ(broken.body,
            "<p><!-- LSP error: block failed\nstack traceback:\n\t[G]: in function 'error'\n\t<string>:1: in main "
            "chunk\n\t[G]: ? --></p>after\n");

  HttpResponse status = httpRequest(port(), "GET", "/status.lsp");
  EXPECT_EQ(status.status, 404);
  EXPECT_EQ(status.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(status.body, "<html><p>missing</p></html>");

  // `io.write` bypasses the assembled page: its text arrives first although the block comes last,
  // and the reply has the plain text type instead of the usual `text/html`.
  HttpResponse direct = httpRequest(port(), "GET", "/direct.lsp");
  EXPECT_EQ(direct.body, "first<p>page</p>");
  EXPECT_EQ(direct.header("Content-Type"), "text/plain; charset=utf-8");

  HttpResponse plain = httpRequest(port(), "GET", "/plain.lsp");
  EXPECT_EQ(plain.body, "no blocks at all");
  EXPECT_EQ(plain.header("Content-Type"), "text/html");
}

TEST_F(ScriptingE2E, MissingScriptsGetTheNotFoundPage) {
  EXPECT_EQ(httpRequest(port(), "GET", "/missing.lua").status, 404);
  HttpResponse lsp = httpRequest(port(), "GET", "/missing.lsp");
  EXPECT_EQ(lsp.status, 404);
  EXPECT_EQ(lsp.body, "404 Not Found: /missing.lsp\n");
}

TEST_F(ScriptingE2E, FailingScriptsLeaveTheServerServing) {
  // Either status is accepted here, since an error in a finaliser need not fail the request. What
  // matters is that a reply arrives and the server survives to the checks below.
  for (const char* path : {"/recursion.lua", "/finaliser.lua", "/selfinclude.lua", "/error.lua"}) {
    HttpResponse res = httpRequest(port(), "GET", path);
    EXPECT_TRUE(res.status == 500 || res.status == 200) << path;
  }
  HttpResponse recursion = httpRequest(port(), "GET", "/recursion.lua");
  EXPECT_EQ(recursion.body.substr(0, recursion.body.find('\n')), base() + "/recursion.lua:1: stack overflow");
  EXPECT_TRUE(server_->running());
  EXPECT_EQ(httpRequest(port(), "GET", "/hello.lua").body, "Hello, world");
}

// A state shared between requests would show as a count above 1. Since `i` stays below 100 the ids
// are unique, so a mixed-up reply shows too: thread 7, round 24 must get `1724`.
TEST_F(ScriptingE2E, ConcurrentRequestsHaveTheirOwnStates) {
  // Written while the server is already running, which works because scripts added later are
  // picked up.
  dir_->write("counter.lua", "count = (count or 0) + 1 io.write(count, param('id'))");
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it. `wrong` is shared by reference, which
    // holds since the threads are joined before it is read.
    clients.emplace_back([&wrong, t] {
      for (int i = 0; i < 25; ++i) {
        std::string id = std::to_string(t * 100 + i);
        HttpResponse res = httpRequest(port(), "GET", "/counter.lua?id=" + id);
        if (res.body != "1" + id) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

using namespace testing_support;

// require() searches LUA_PATH of the server process (";;" standing for the default path), and the
// relative entries count from the server's working directory.
TEST(ScriptingModulePathE2E, LuaPathAndWorkingDirectory) {
  TempDir site;
  TempDir modules;
  TempDir workDir;
  // The modules lie outside the site folder, so finding them proves the search path and the
  // working directory, not the folder being served.
  modules.write("greet.lua", "return {hi = 'from LUA_PATH'}");
  workDir.write("local.lua", "return {hi = 'from the working directory'}");
  site.write("mods.lua", "io.write(package.path, '|', require('greet').hi, '|', require('local').hi)");
  const std::string luaPath = modules.path() + "/?.lua;;";
  ::setenv("LUA_PATH", luaPath.c_str(), 1);
  // The server takes over the test's environment at its start, so LUA_PATH is set just before and
  // removed right after, keeping it from servers that later tests start.
  ServerProcess server({"-dir", site.path()}, workDir.path());
  ::unsetenv("LUA_PATH");
  ASSERT_TRUE(server.waitReady()) << server.log();
  std::string exeDir = BREVANT_BINARY;
  // Cuts the file name off the binary's path, which must contain a slash: without one `rfind`
  // gives `npos` and `erase` throws.
  exeDir.erase(exeDir.rfind('/'));
  HttpResponse res = httpRequest(server.port(), "GET", "/mods.lua");
  // The default entries replace the inside of `;;`, which leaves its second semicolon at the end
  // of the path, just before the `|`.
  EXPECT_EQ(res.body, modules.path() + "/?.lua;./?.lua;" + exeDir + "/lua/?.lua;" + exeDir +
                          "/lua/?/init.lua;|from LUA_PATH|from the working directory");
}

}  // namespace

namespace {

using namespace testing_support;

// The signal mask line `field` ("SigBlk", "SigIgn") of /proc/<pid>/status text, as a number.
unsigned long long maskOf(const std::string& status, const std::string& field) {
  std::smatch m;
  // A missing field gives a mask with every bit set, so the checks that a signal is absent fail
  // instead of passing on an empty or broken reply.
  if (!std::regex_search(status, m, std::regex(field + ":\\s*([0-9a-f]+)"))) return ~0ULL;
  return std::stoull(m[1].str(), nullptr, 16);
}

// Signal n is bit n - 1 of the mask: SIGINT (2) is bit 1 and SIGTERM (15) is bit 14, so a mask of
// 0x4002 holds both.
bool hasSignal(unsigned long long mask, int signal) { return (mask >> (signal - 1)) & 1; }

// Programs that scripts start can be interrupted and terminated, although the server's own threads
// keep SIGINT and SIGTERM for its orderly shutdown.
TEST(ScriptProgramsE2E, StartedProgramsGetInterruptAndTerminate) {
  TempDir site;
  // `/proc/self` is resolved by `cat`, so the reply shows the signal state of the started program,
  // not of the server.
  site.write("popen.lua",
             "local f = require('io').popen('cat /proc/self/status') io.write(f:read('*a')) f:close()");
  // `os.execute` does not hand the program's output to the script, so it takes a detour through a
  // file in the site folder, read back by a relative name.
  site.write("execute.lua",
             "os.execute('cat /proc/self/status > " + site.path() + "/status.txt') "
             "io.write(read_file('status.txt'))");
  ServerProcess server({"-dir", site.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();
  for (const char* page : {"/popen.lua", "/execute.lua"}) {
    std::string status = httpRequest(server.port(), "GET", page).body;
    unsigned long long blocked = maskOf(status, "SigBlk");
    EXPECT_FALSE(hasSignal(blocked, SIGINT)) << page << "\n" << status;
    EXPECT_FALSE(hasSignal(blocked, SIGTERM)) << page << "\n" << status;
    // Blocked and ignored signals are separate states, and a program inherits both when it is
    // started, so a clear blocked mask alone would not prove that SIGTERM works.
    EXPECT_FALSE(hasSignal(maskOf(status, "SigIgn"), SIGTERM)) << page << "\n" << status;
  }
  // Argument errors still name the function the script called.
  site.write("bad.lua",
             "local lib = require('io') local ok, e = pcall(function() lib.popen() end) io.write(e, '|') "
             "ok, e = pcall(function() os.execute({}) end) io.write(e)");
  EXPECT_EQ(httpRequest(server.port(), "GET", "/bad.lua").body,
            site.path() + "/bad.lua:1: bad argument #1 to 'popen' (string expected, got no value)|" +
                site.path() + "/bad.lua:1: bad argument #1 to 'execute' (string expected, got table)");
}

// A shutdown signal that arrives while a script waits for its program still ends the server in order.
TEST(ScriptProgramsE2E, ShutdownSignalDuringAProgram) {
  TempDir site;
  site.write("sleep.lua", "os.execute('sleep 1') io.write('slept')");
  // Each round needs a new server, because the signal ends the old one. Repeating gives a
  // timing-dependent failure more chances to show.
  for (int round = 0; round < 3; ++round) {
    ServerProcess server({"-dir", site.path()});
    ASSERT_TRUE(server.waitReady()) << server.log();
    std::string body;
    // The request blocks until the script's program has finished, so it runs on its own thread
    // while this one sends the signal.
    std::thread client([&] { body = httpRequest(server.port(), "GET", "/sleep.lua").body; });
    ASSERT_TRUE(server.waitForLog("[LUA] /sleep.lua")) << server.log();
    // The log line shows that the script was requested, not that its program has started. 200 ms
    // gives it time to start and still falls well within the one second it sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
    // `body` is written by the client thread, so it may be read only after the join. The full text
    // shows that the running request was completed, not cut off.
    client.join();
    EXPECT_EQ(body, "slept");
  }
}

// os.exit ends the server at once with the script's code, and the log keeps every line before it.
TEST(ScriptProgramsE2E, OsExitEndsTheServerWithItsLogComplete) {
  TempDir site;
  site.write("exit.lua", "io.write('bye') os.exit(3)");
  ServerProcess server({"-dir", site.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();
  // The reply is ignored on purpose: the process ends in the middle of the request, so the test
  // makes no claim about what the client receives.
  httpRequest(server.port(), "GET", "/exit.lua");
  // Waiting for the exit comes before reading the log, so that the check below sees what the
  // finished process left behind.
  EXPECT_EQ(server.waitExit(), 3);
  EXPECT_NE(server.log().find("[LUA] /exit.lua"), std::string::npos) << server.log();
}

}  // namespace
