// End-to-end tests of the shared SQLite database: the real server, script pages that use data.db,
// concurrent writers from requests and from an outside process, a bad database file, big results
// and a shutdown while a request holds the connection.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::curl;
using testing_support::HttpResponse;
using testing_support::httpRequest;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Runs `sql` (statements and dot commands, one per line) through the sqlite3 shell on `database`
// and returns what it printed, errors included.
std::string shell(const std::string& database, const std::string& sql) {
  TempDir scratch;
  std::string input = scratch.write("input.sql", sql + "\n");
  std::string command = "sqlite3 -batch '" + database + "' < '" + input + "' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

class DbServer : public ::testing::Test {
 protected:
  void start() {
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"-dir", dir.path()});
    ASSERT_TRUE(server->waitReady()) << server->log();
  }
  HttpResponse get(const std::string& target) { return httpRequest(server->port(), "GET", target); }
  std::string database() const { return dir.file("data.db"); }

  TempDir dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(DbServer, StartsWithoutTouchingTheFileAndLogsTheHandle) {
  dir.write("q.lua", "local t, e = sqlite_query('SELECT 1 AS n') print(t[1].n, e)");
  ServerProcess local({}, dir.path());
  ASSERT_TRUE(local.waitReady()) << local.log();
  std::string log = local.log();
  size_t sqliteLine = log.find("\U0001F5C3\uFE0F SQLite: \u2705 attivo (data.db)\n");
  size_t firebirdLine = log.find("\U0001F525 Firebird SQL: \u274C non attivo (usa --firebird per abilitarlo)\n");
  EXPECT_NE(sqliteLine, std::string::npos) << log;
  EXPECT_GT(firebirdLine, sqliteLine) << log;
  EXPECT_FALSE(std::filesystem::exists(database()));
  HttpResponse r = httpRequest(local.port(), "GET", "/q.lua");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "1nil");
  EXPECT_TRUE(std::filesystem::exists(database()));
}

TEST_F(DbServer, ServerPageListsRowsFromTheDatabase) {
  dir.write("list.lsp",
            "<ul>\n<?lua\n"
            "sqlite_exec([[CREATE TABLE IF NOT EXISTS fruit(name TEXT, kg REAL, seen DATETIME);\n"
            "  DELETE FROM fruit; INSERT INTO fruit VALUES('apple', 1.5, 0), ('pear', NULL, '2024-05-01')]])\n"
            "for _, row in ipairs(db_query('SELECT * FROM fruit ORDER BY name')) do\n"
            "  print('<li>' .. row.name .. ' ' .. tostring(row.kg) .. ' ' .. row.seen .. '</li>')\n"
            "end ?>\n</ul>\n");
  start();
  HttpResponse r = get("/list.lsp");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html");
  EXPECT_EQ(r.body,
            "<ul>\n<li>apple 1.5 1970-01-01 00:00:00 +0000 UTC</li>\n"
            "<li>pear nil 2024-05-01 00:00:00 +0000 UTC</li>\n\n</ul>\n");
}

TEST_F(DbServer, ScriptErrorsAndFailuresReachThePage) {
  dir.write("e.lsp",
            "<?lua print(sqlite_query('SELECT x FROM missing')) ?>|"
            "<?lua print(sqlite_exec('SELECT ?', 1)) ?>|"
            "<?lua print(sqlite_exec()) ?>|"
            "<?lua local h = sqlite_open() h:exec('SELECT 1') ?>|"
            "<?lua print(sqlite_close()) ?>");
  start();
  HttpResponse r = get("/e.lsp");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "nilno such table: missing\n|"
            "falsenot enough args to execute query: want 1 got 0\n|"
            "falseexec: nessun argomento\n|"
            "<!-- LSP error: <string>:1: bad argument #1 to exec (string expected, got table)\n"
            "stack traceback:\n\t[G]: in function 'exec'\n\t<string>:1: in main chunk\n\t[G]: ? -->|"
            "truenil\n");
}

TEST_F(DbServer, GuestBookExampleAddsAndListsEntries) {
  std::filesystem::copy_file(std::string(BREVANT_SOURCE_DIR) + "/examples/site/guestbook.lsp",
                             dir.file("guestbook.lsp"));
  start();
  std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/guestbook.lsp";
  auto [status, page] = curl({url});
  EXPECT_EQ(status, 0);
  EXPECT_NE(page.find("Nessun messaggio ancora"), std::string::npos) << page;
  auto [postStatus, posted] =
      curl({"--data-urlencode", "name=Ann <b>", "--data-urlencode", "message=It's fine & good", url});
  EXPECT_EQ(postStatus, 0);
  EXPECT_NE(posted.find("Grazie, Ann &lt;b&gt;! Messaggio n. 1 salvato."), std::string::npos) << posted;
  EXPECT_NE(posted.find("<strong>Ann &lt;b&gt;</strong>"), std::string::npos) << posted;
  EXPECT_NE(posted.find("It&#39;s fine &amp; good"), std::string::npos) << posted;
  EXPECT_EQ(shell(database(), "SELECT name, message FROM guestbook"), "Ann <b>|It's fine & good\n");
}

// SQLite's locks are not fair, so a writer may starve behind the others and fail with "database is
// locked" after the busy time-out; every write reported as done must be there, and the file sound.
TEST_F(DbServer, ConcurrentWritersFromRequestsAndAnOutsideProcess) {
  constexpr int kClients = 6;
  constexpr int kRequestsEach = 40;
  dir.write("add.lua",
            "local ok, err = sqlite_exec(\"INSERT INTO hits(who) VALUES('\" .. param('who') .. \"')\")\n"
            "print(ok and 'ok' or err)");
  shell(database(), "CREATE TABLE hits(id INTEGER PRIMARY KEY, who TEXT);");
  start();
  std::vector<std::future<std::pair<int, std::string>>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [this, c] {
      int done = 0;
      std::string otherAnswers;
      for (int i = 0; i < kRequestsEach; ++i) {
        HttpResponse r = get("/add.lua?who=c" + std::to_string(c));
        if (r.status == 200 && r.body == "ok") ++done;
        else if (r.status != 200 || r.body != "database is locked") otherAnswers += r.statusLine + " " + r.body + "\n";
      }
      return std::make_pair(done, otherAnswers);
    }));
  }
  std::string outsideSql = ".timeout 5000\n";
  for (int i = 0; i < kRequestsEach; ++i) outsideSql += "INSERT INTO hits(who) VALUES('outside');\n";
  std::string outside = shell(database(), outsideSql);
  int written = kRequestsEach - countOf(outside, "database is locked");
  EXPECT_EQ(countOf(outside, "\n"), kRequestsEach - written) << outside;  // no other complaint
  for (auto& c : clients) {
    auto [done, otherAnswers] = c.get();
    written += done;
    EXPECT_EQ(otherAnswers, "");
  }
  EXPECT_GT(written, kRequestsEach);
  EXPECT_EQ(shell(database(), "SELECT count(*) FROM hits; PRAGMA integrity_check;"),
            std::to_string(written) + "\nok\n");
  EXPECT_TRUE(server->running());
}

TEST_F(DbServer, LockHeldByAnotherProcessGivesDatabaseIsLocked) {
  dir.write("count.lua", "local t, e = sqlite_query('SELECT count(*) AS n FROM t') print(t and t[1].n or e)");
  shell(database(), "CREATE TABLE t(v);");
  start();
  // The outside shell keeps an exclusive lock for 7 seconds.
  auto holder = std::async(std::launch::async, [this] {
    return shell(database(), "BEGIN EXCLUSIVE;\nINSERT INTO t VALUES(1);\nSELECT 'held';\n.shell sleep 7\nCOMMIT;");
  });
  std::this_thread::sleep_for(1s);
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = get("/count.lua");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "database is locked");
  EXPECT_GE(waited, 4.9);
  EXPECT_EQ(holder.get(), "held\n");
  EXPECT_EQ(get("/count.lua").body, "1");
}

TEST_F(DbServer, FileThatIsNoDatabaseGivesAnErrorAndTheServerGoesOn) {
  dir.write("data.db", std::string(2048, 'x'));
  dir.write("q.lua", "print(sqlite_query('SELECT 1'))");
  dir.write("plain.txt", "still here");
  start();
  EXPECT_EQ(get("/q.lua").body, "nilfile is not a database");
  EXPECT_EQ(get("/plain.txt").body, "still here");
  std::filesystem::remove(database());
  EXPECT_EQ(get("/q.lua").body.substr(0, 5), "table");
}

TEST_F(DbServer, QueryOfAMillionRows) {
  dir.write("big.lua",
            "local t = sqlite_query([[WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
            "WHERE x < 1000000) SELECT x FROM c]]) print(#t, t[1000000].x)");
  dir.write("small.lua", "print(sqlite_query('SELECT 2 AS n')[1].n)");
  start();
  EXPECT_EQ(get("/big.lua").body, "10000001000000");
  EXPECT_EQ(get("/small.lua").body, "2");
}

TEST_F(DbServer, ShutdownWhileARequestHoldsTheConnection) {
  // The first request holds the connection while its statement waits for a lock held outside for
  // three seconds; the second waits for the connection.
  dir.write("slow.lua", "local ok, err = sqlite_exec('INSERT INTO t VALUES(2)') print(ok and 'inserted' or err)");
  dir.write("late.lua", "print(sqlite_exec('CREATE TABLE IF NOT EXISTS x(v)'))");
  shell(database(), "CREATE TABLE t(v);");
  start();
  auto holder = std::async(std::launch::async, [this] {
    return shell(database(), "BEGIN EXCLUSIVE;\nINSERT INTO t VALUES(1);\n.shell sleep 3\nCOMMIT;");
  });
  std::this_thread::sleep_for(500ms);
  auto slow = std::async(std::launch::async, [this] { return get("/slow.lua"); });
  std::this_thread::sleep_for(500ms);
  auto late = std::async(std::launch::async, [this] { return get("/late.lua"); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(late.wait_for(0s), std::future_status::timeout) << "the second call did not wait";
  kill(server->pid(), SIGTERM);
  EXPECT_EQ(late.get().body, "falsesql: database is closed");
  EXPECT_EQ(slow.get().body, "inserted");
  EXPECT_EQ(server->waitExit(), 0) << server->log();
  EXPECT_EQ(holder.get(), "");
  EXPECT_EQ(shell(database(), "SELECT v FROM t ORDER BY v; PRAGMA integrity_check;"), "1\n2\nok\n");
}

}  // namespace
