// End-to-end tests of the Firebird functions: the real server binary with -firebird, script pages
// that open, query and change databases on the local Firebird server, the start-up lines, and that
// handles left open by pages are closed with their request.
#include <gmock/gmock.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/firebird/firebird_test_support.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using firebird_testing::TestDatabase;
using testing_support::HttpResponse;
using testing_support::httpRequest;
using testing_support::ServerProcess;
using testing_support::TempDir;

const std::string kFire = "\U0001F525 Firebird SQL: ";

class FirebirdSite : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-dir", site.path()});
    server = std::make_unique<ServerProcess>(args);
    ASSERT_TRUE(server->waitReady()) << server->log();
  }
  HttpResponse get(const std::string& target) { return httpRequest(server->port(), "GET", target); }

  // Waits until the database shows `count` attachments besides the caller's (the state of a page is
  // closed right after its answer went out).
  bool attachmentsBecome(const TestDatabase& db, int count) {
    for (int i = 0; i < 100; ++i) {
      if (db.otherAttachments() == count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir site;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(FirebirdSite, WithoutTheOptionTheFunctionsAreMissing) {
  site.write("check.lsp", "<?lua print(type(firebird_open), type(fb_query), type(sqlite_query)) ?>");
  start({});
  EXPECT_THAT(server->log(), HasSubstr(kFire + "\u274C non attivo (usa --firebird per abilitarlo)\n"));
  HttpResponse r = get("/check.lsp");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "nilnilfunction\n");
}

TEST_F(FirebirdSite, StartUpProbeAndAPageThatUsesADatabase) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  site.write("items.lsp",
             "<?lua\n"
             "local h = assert(fb_open('" + db.scriptPath() + "'))\n"
             "assert(fb_exec(h, 'CREATE TABLE items (id INTEGER, name VARCHAR(20), price NUMERIC(9,2))'))\n"
             "local ok, n = fb_exec(h, \"INSERT INTO items VALUES (1, 'pen', 12.50)\")\n"
             "print('inserted ', n, '\\n')\n"
             "for _, row in ipairs(assert(fb_query(h, 'SELECT id, name, price, CAST(id AS BIGINT) AS big FROM items'))) do\n"
             "  print(row.ID, ' ', row.NAME, ' ', row.PRICE, ' ', type(row.ID), ' ', type(row.BIG), '\\n')\n"
             "end\n"
             "fb_close(h)\n"
             "print(fb_query(h, 'SELECT 1 FROM rdb$database'))\n"
             "?>");
  start({"-firebird"});
  std::string log = server->log();
  size_t check = log.find(kFire + "verifica localhost:3050...\n");
  size_t active = log.find(kFire + "\u2705 attivo su localhost:3050\n");
  EXPECT_NE(check, std::string::npos) << log;
  EXPECT_NE(active, std::string::npos) << log;
  EXPECT_LT(check, active);

  HttpResponse r = get("/items.lsp");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "inserted 1\n\n1 pen 12.5 string number\n\nnilsql: database is closed\n");
  EXPECT_TRUE(attachmentsBecome(db, 0));
  // The Firebird client library keeps out of the way of the server's own shutdown on SIGTERM.
  EXPECT_EQ(server->stop(SIGTERM), 0);
  EXPECT_THAT(server->log(), HasSubstr("* Server spento. Arrivederci!"));
}

TEST_F(FirebirdSite, ScriptErrorsOfTheFunctionsReachTheClient) {
  SKIP_WITHOUT_FIREBIRD();
  site.write("bad.lua", "local t = {}\nfb_exec(t, 'SELECT 1 FROM rdb$database')\n");
  site.write("nothandle.lua", "fb_query(newproxy(), 'x')\n");
  site.write("missing.lua", "print(fb_open('var/lib/no/such/database.fdb'))\n");
  start({"-firebird"});
  HttpResponse bad = get("/bad.lua");
  EXPECT_EQ(bad.status, 500);
  EXPECT_THAT(bad.body, HasSubstr(site.file("bad.lua") +
                                  ":2: bad argument #1 to fb_exec (userdata expected, got table)"));
  HttpResponse notHandle = get("/nothandle.lua");
  EXPECT_EQ(notHandle.status, 500);
  EXPECT_THAT(notHandle.body, HasSubstr("fb_query: il valore non è un handle Firebird"));
  HttpResponse missing = get("/missing.lua");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "nilconnessione Firebird fallita");
}

TEST_F(FirebirdSite, HandlesLeftOpenAreClosedWithTheirRequest) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  // Opens three handles, closes none and ends with an error half of the time.
  site.write("leak.lua", "for i = 1, 3 do assert(fb_open('" + db.scriptPath() + "')) end\n"
                         "if param('fail') ~= '' then error('stop here') end\n"
                         "print('left open')\n");
  start({"-firebird"});
  for (int i = 0; i < 10; ++i) {
    HttpResponse r = get(i % 2 ? "/leak.lua?fail=1" : "/leak.lua");
    EXPECT_EQ(r.status, i % 2 ? 500 : 200);
  }
  EXPECT_TRUE(attachmentsBecome(db, 0)) << db.otherAttachments();

  // Requests at the same time each use their own connections.
  std::vector<std::thread> clients;
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i) clients.emplace_back([&, i] { statuses[i] = get("/leak.lua").status; });
  for (auto& c : clients) c.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_TRUE(attachmentsBecome(db, 0)) << db.otherAttachments();
}

TEST_F(FirebirdSite, TheExamplePage) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  std::ifstream in(std::string(BREVANT_SOURCE_DIR) + "/examples/site/firebird.lsp");
  std::stringstream page;
  page << in.rdbuf();
  std::string text = page.str();
  const std::string setting = "DATABASE = \"var/lib/firebird/3.0/data/brevant-demo.fdb\"";
  size_t at = text.find(setting);
  ASSERT_NE(at, std::string::npos);
  site.write("shop.lsp", text.substr(0, at) + "DATABASE = \"" + db.scriptPath() + "\"" + text.substr(at + setting.size()));
  site.write("down.lsp", text.substr(0, at) + "DATABASE = \"var/lib/no/such.fdb\"" + text.substr(at + setting.size()));
  start({"-firebird"});
  for (int visit = 0; visit < 2; ++visit) {  // the first visit makes the table, the second finds it
    HttpResponse r = get("/shop.lsp");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_THAT(r.body, HasSubstr("<td>1</td><td>Quaderno a righe</td><td>2.50</td><td>sì</td>"));
    EXPECT_THAT(r.body, HasSubstr("<td>3</td><td>Inchiostro blu</td><td>6.00</td><td>no</td>"));
    EXPECT_THAT(r.body, HasSubstr("<p>3 prodotti.</p>"));
    EXPECT_THAT(r.body, Not(HasSubstr("Errore")));
  }
  HttpResponse down = get("/down.lsp");
  EXPECT_EQ(down.status, 200);
  EXPECT_THAT(down.body, HasSubstr("<p class=\"error\">connessione Firebird fallita</p>"));
  EXPECT_TRUE(attachmentsBecome(db, 0));
}

}  // namespace
