// The Firebird functions from scripts against the real server on 127.0.0.1:3050 (skipped when none
// answers). Each test makes its own database.
#include <gmock/gmock.h>

#include <chrono>

#include "scripting/db/firebird_script_run.h"
#include "scripting/db/tcp_proxy.h"

namespace firebird_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The two results of a failed open as show renders them.
constexpr const char* kOpenFailed = "nil, \"connessione Firebird fallita\"";
// Only the message. The first result differs by function, so the tests put "nil, " in front for a
// query and "false, " for an exec.
constexpr const char* kClosed = "\"sql: database is closed\"";

// Both helpers expect an open handle in the global H. The long brackets let quotes and backslashes
// in the SQL through unchanged; SQL that contains "]]" would end the string early.
std::string query(const std::string& sql) { return "return show(fb_query(H, [[" + sql + "]]))"; }
std::string exec(const std::string& sql) { return "return show(fb_exec(H, [[" + sql + "]]))"; }

// Percent-escapes the characters that the open function reads as URL syntax.
std::string escapedPath(const std::string& path) {
  std::string out;
  // One pass over the input, so the "%" of an escape just written is not escaped again.
  // "odd?name#1.fdb" becomes "odd%3Fname%231.fdb". A "%" in the name needs escaping too, or it
  // would be read as the start of an escape.
  for (char c : path) {
    if (c == '?') out += "%3F";
    else if (c == '#') out += "%23";
    else if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

TEST(FirebirdServer, OpenQueryExecClose) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  ScriptRun s(db.scriptPath());
  // H and E stay global for the later chunks. getmetatable gives nil, so scripts cannot get at the
  // handle's metatable.
  EXPECT_EQ(s.run("H, E = firebird_open(DB); return show(type(H), getmetatable(H), E)"), "\"userdata\", nil, nil");
  // An INTEGER arrives as text and a BIGINT, in the next check, as a number. The key is N because
  // the server turns unquoted names into upper case.
  EXPECT_EQ(s.run(query("SELECT 1 AS n FROM rdb$database")), "{1={N=\"1\"}}, nil");
  EXPECT_EQ(s.run(query("SELECT CAST(1 AS BIGINT) AS n FROM rdb$database")), "{1={N=n:1}}, nil");
  // With two columns of one name the later value wins, and a NULL leaves no key in the row, so B
  // is absent.
  EXPECT_EQ(s.run(query("SELECT 1 AS a, 2 AS a, NULL AS b FROM rdb$database")), "{1={A=\"2\"}}, nil");
  EXPECT_EQ(s.run(query("SELECT 1 AS n FROM rdb$database WHERE 1 = 0")), "{}, nil");
  // The server names both literals CONSTANT, so 'x' replaces the 1.
  EXPECT_EQ(s.run(query("SELECT 1, 'x' FROM rdb$database")), "{1={CONSTANT=\"x\"}}, nil");

  EXPECT_EQ(s.run(exec("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))")), "true, n:0");
  EXPECT_EQ(s.run(exec("INSERT INTO t VALUES (1, 'a')")), "true, n:1");
  // Copies the only row, giving ids 1 and 2; this is why the update that follows counts two rows.
  EXPECT_EQ(s.run(exec("INSERT INTO t SELECT id + 1, name FROM t")), "true, n:1");
  EXPECT_EQ(s.run(exec("UPDATE t SET name = 'b'")), "true, n:2");
  EXPECT_EQ(s.run(exec("DELETE FROM t WHERE id = 99")), "true, n:0");
  // A SELECT through exec succeeds, but its rows are not counted.
  EXPECT_EQ(s.run(exec("SELECT * FROM t")), "true, n:0");
  // Committed at once: another connection sees the table and its rows.
  EXPECT_EQ(s.run("H2 = fb_open(DB); return show(fb_query(H2, 'SELECT COUNT(*) AS n, MAX(name) AS m FROM t'))"),
            "{1={M=\"b\",N=n:2}}, nil");
  // A query may change data too; a statement without rows gives an empty table, one with a
  // single output row gives that row.
  EXPECT_EQ(s.run(query("DELETE FROM t WHERE id = 2")), "{}, nil");
  EXPECT_EQ(s.run(query("INSERT INTO t VALUES (3, 'c') RETURNING id, name")), "{1={ID=\"3\",NAME=\"c\"}}, nil");
  // Rows 1 and 3 are left: the delete and the insert made through query are already visible to the
  // second connection.
  EXPECT_EQ(s.run("return show(fb_query(H2, 'SELECT COUNT(*) AS n FROM t'))"), "{1={N=n:2}}, nil");

  EXPECT_EQ(s.run("return show(select('#', fb_close(H)))"), "n:0");
  EXPECT_EQ(s.run(query("SELECT 1 FROM rdb$database")), std::string("nil, ") + kClosed);
  EXPECT_EQ(s.run(exec("SELECT 1 FROM rdb$database")), std::string("false, ") + kClosed);
  // Closing again is harmless, and a closed handle answers before the text counts: 'x' is no SQL,
  // yet the message is about the closed database.
  EXPECT_EQ(s.run("fb_close(H); fb_close(H); return show(fb_exec(H, 'x'))"), std::string("false, ") + kClosed);
  // Closing H did not touch H2, although both were opened on the same path.
  EXPECT_EQ(s.run("return show(fb_query(H2, 'SELECT COUNT(*) AS n FROM t'))"), "{1={N=n:2}}, nil");
}

TEST(FirebirdServer, EveryTypeOfTheServer) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  struct Column {
    std::string type;
    std::string literal;
    std::string shown;
  };
  // Only BIGINT and DOUBLE PRECISION become Lua numbers; the rest is text. Decimals lose trailing
  // zeros (12.50 gives "12.5", 3.000 gives "3"). CHAR loses its padding, while VARCHAR keeps its
  // spaces and an OCTETS column its zero bytes, which %q writes as \000. A TIME gets the date
  // 0000-01-01.
  const Column columns[] = {
      {"SMALLINT", "-5", "\"-5\""},
      {"INTEGER", "2147483647", "\"2147483647\""},
      {"BIGINT", "-42", "n:-42"},
      {"BIGINT", "9007199254740993", "n:9007199254740992"},  // a number: exact up to 2^53
      {"NUMERIC(4,1)", "-0.5", "\"-0.5\""},
      {"NUMERIC(9,2)", "12.50", "\"12.5\""},
      {"NUMERIC(18,4)", "123456789012.3456", "\"123456789012.3456\""},
      {"DECIMAL(10,3)", "3.000", "\"3\""},
      {"FLOAT", "0.1", "\"0.1\""},
      {"DOUBLE PRECISION", "0.1", "n:0.10000000000000001"},
      {"CHAR(5)", "'ab'", "\"ab\""},
      {"CHAR(3)", "'äöü'", "\"äöü\""},
      {"VARCHAR(10)", "'ab  '", "\"ab  \""},
      {"CHAR(4) CHARACTER SET OCTETS", "x'6162'", "\"ab\\000\\000\""},
      {"VARCHAR(4) CHARACTER SET OCTETS", "x'00ff'", "\"\\000\xff\""},
      {"BLOB SUB_TYPE TEXT", "'Grüße'", "\"Grüße\""},
      {"BLOB SUB_TYPE BINARY", "x'000102'", "\"\\000\x01\x02\""},
      {"DATE", "'2024-05-01'", "\"2024-05-01 00:00:00 +0900 JST\""},
      {"TIME", "'13:45:30.1234'", "\"0000-01-01 13:45:30.1234 +0900 JST\""},
      {"TIMESTAMP", "'2024-05-01 12:34:56.7891'", "\"2024-05-01 12:34:56.7891 +0900 JST\""},
      {"BOOLEAN", "true", "\"true\""},
      {"BOOLEAN", "false", "\"false\""},
      {"INTEGER", "NULL", "nil"},
  };
  std::string create = "CREATE TABLE types (", insert = "INSERT INTO types VALUES (";
  // Builds both statements in step, so that column i holds literal i: "c0 SMALLINT, c1 INTEGER"
  // goes with "-5, 2147483647". The names are unquoted and therefore come back as C0, C1 and so
  // on.
  for (size_t i = 0; i < std::size(columns); ++i) {
    create += (i ? ", c" : "c") + std::to_string(i) + " " + columns[i].type;
    insert += (i ? ", " : "") + columns[i].literal;
  }
  db.execute(create + ")");
  db.execute(insert + ")");

  // A zone without daylight saving keeps the expected texts the same all year.
  ScriptRun s(db.scriptPath() + "?timezone=Asia/Tokyo");
  // R stays global so that the loop below can read single columns from it. The check is an ASSERT
  // because every later chunk indexes R[1].
  ASSERT_EQ(s.run("H = assert(fb_open(DB)); R, E = fb_query(H, 'SELECT * FROM types'); return show(#R, E)"),
            "n:1, nil");
  // One check per column, so a failure names its type. The NULL column shows as nil because its
  // key is missing from the row.
  for (size_t i = 0; i < std::size(columns); ++i) {
    EXPECT_EQ(s.run("return show(R[1].C" + std::to_string(i) + ")"), columns[i].shown) << columns[i].type;
  }
}

TEST(FirebirdServer, DatesFollowTheChosenZone) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  ScriptRun s(db.scriptPath() + "?timezone=Europe/Berlin");
  s.run("H = assert(fb_open(DB))");
  // Summer and winter dates get different offsets. On 2024-03-31 Berlin's clocks jump from 02:00
  // to 03:00, so 02:30 does not exist; read with the winter offset it is 01:30 UTC, which is 03:30
  // in summer time.
  EXPECT_EQ(s.run(query("SELECT DATE '2024-07-01' AS s, DATE '2024-01-01' AS w, "
                        "TIMESTAMP '2024-03-31 02:30:00' AS gap FROM rdb$database")),
            "{1={GAP=\"2024-03-31 03:30:00 +0200 CEST\",S=\"2024-07-01 00:00:00 +0200 CEST\","
            "W=\"2024-01-01 00:00:00 +0100 CET\"}}, nil");
  EXPECT_EQ(s.run("return show(fb_open(DB .. 'x?timezone=Nowhere/Zone'))"), kOpenFailed);
}

TEST(FirebirdServer, ColumnNamesAsReportedOrLowerCased) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  // The server stores the unquoted Id as ID, while the quoted name keeps its case.
  db.execute("CREATE TABLE names (Id INTEGER, \"MixedCase\" INTEGER)");
  db.execute("INSERT INTO names VALUES (1, 2)");
  ScriptRun s(db.scriptPath());
  s.run("H = assert(fb_open(DB)); L = assert(fb_open(DB .. '?column_name_to_lower=true'))");
  EXPECT_EQ(s.run(query("SELECT id, \"MixedCase\", 3 AS \"ÄÖ\" FROM names")),
            "{1={ID=\"1\",MixedCase=\"2\",ÄÖ=\"3\"}}, nil");
  // The option applies to quoted names as well and goes beyond ASCII: ÄÖ becomes äö.
  EXPECT_EQ(s.run("return show(fb_query(L, [[SELECT id, \"MixedCase\", 3 AS \"ÄÖ\" FROM names]]))"),
            "{1={id=\"1\",mixedcase=\"2\",äö=\"3\"}}, nil");
}

TEST(FirebirdServer, FailuresOfStatementsComeBackAsResults) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  db.execute("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(10))");
  db.execute("INSERT INTO t VALUES (1, 'a')");
  ScriptRun s(db.scriptPath());
  s.run("H = assert(fb_open(DB))");
  struct Case {
    std::string code;
    std::string start;
    std::string part;
  };
  // A failed statement gives nil or false plus the message, and the script goes on; a wrong
  // argument type stops the chunk, hence the "error: " prefix in the last two. Numbers are
  // accepted as SQL text in Lua's spelling, so 1e20 is sent as 1e+20. COMMIT, ROLLBACK and SET
  // TRANSACTION are refused with a message of their own.
  const Case cases[] = {
      {exec("selec 1"), "false, \"Dynamic SQL Error", "Token unknown"},
      {query("SELECT name FROM missing"), "nil, \"Dynamic SQL Error", "Table unknown"},
      {exec("INSERT INTO t VALUES (1, 'dup')"), "false, \"violation of PRIMARY or UNIQUE KEY", "on table"},
      {exec("INSERT INTO t VALUES (2, '\xff\xfe')"), "false, \"Dynamic SQL Error", "Malformed string"},
      {query("SELECT '\xc3' AS x FROM rdb$database"), "nil, \"Dynamic SQL Error", "Malformed string"},
      {exec("INSERT INTO t VALUES (2, 'far too long for it')"), "false, \"arithmetic exception", "truncation"},
      {exec("INSERT INTO t VALUES (?, 'x')"), "false, \"sql: expected 1 arguments, got 0\"", ""},
      {query("SELECT ? FROM rdb$database"), "nil, \"Dynamic SQL Error", "Data type unknown"},
      {exec(""), "false, \"Dynamic SQL Error", "Unexpected end of command"},
      {exec("COMMIT"), "false, \"COMMIT, ROLLBACK and SET TRANSACTION are not available", ""},
      {query("ROLLBACK"), "nil, \"COMMIT, ROLLBACK and SET TRANSACTION are not available", ""},
      {exec("SET TRANSACTION"), "false, \"COMMIT, ROLLBACK and SET TRANSACTION are not available", ""},
      {"return show(fb_exec(H, 12))", "false, \"Dynamic SQL Error", "-12"},
      {"return show(fb_exec(H, 1.5))", "false, \"Dynamic SQL Error", "-1.5"},
      {"return show(fb_exec(H, 1e20))", "false, \"Dynamic SQL Error", "-1e+20"},
      {"return show(fb_exec(H, {}))", "error: test:1: bad argument #2 to fb_exec (string expected, got table)", ""},
      {"return show(fb_query(H))", "error: test:1: bad argument #2 to fb_query (string expected, got nil)", ""},
  };
  for (const Case& c : cases) {
    std::string result = s.run(c.code);
    EXPECT_THAT(result, StartsWith(c.start)) << c.code;
    // An empty part is found in any text, so those cases are decided by the start alone.
    EXPECT_THAT(result, HasSubstr(c.part)) << c.code;
  }
  // The failures left the connection usable and the data as it was.
  EXPECT_EQ(s.run(query("SELECT id, name FROM t")), "{1={ID=\"1\",NAME=\"a\"}}, nil");
}

TEST(FirebirdServer, FailureWhileRowsAreFetchedGivesNoRows) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  ScriptRun s(db.scriptPath());
  s.run("H = assert(fb_open(DB))");
  // The block hands out rows 1 and 2 before the division fails on the third. The two good rows
  // must not reach the script as if they were the whole result.
  std::string result = s.run(
      query("EXECUTE BLOCK RETURNS (a INTEGER) AS BEGIN a = 1; SUSPEND; a = 2; SUSPEND; a = 1 / 0; SUSPEND; END"));
  EXPECT_THAT(result, StartsWith("nil, \"arithmetic exception"));
  EXPECT_THAT(result, HasSubstr("divide by zero"));
  // The handle must still work after a fetch that broke off.
  EXPECT_EQ(s.run(query("SELECT 1 AS n FROM rdb$database")), "{1={N=\"1\"}}, nil");
}

TEST(FirebirdServer, FailedOpensLeaveNothingAttached) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  ScriptRun s(db.scriptPath());
  // Lua texts appended to the path.
  const std::string suffixes[] = {
      "'x'",                           // no such database
      "'?wire_crypt=false'",           // the server insists on encryption
      "'?charset=NOPE'",               // unknown character set
      "'?timezone=Nowhere/Zone'",      // unknown zone
      "'?auth_plugin_name=Kerberos'",  // unknown plugin
      "'%zz'",                         // malformed path
      "'\\n'",                        // control character
  };
  // Repeated, so that a connection left behind by a failed open would add up and show in the count
  // at the end.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& suffix : suffixes) {
      // The suffix is pasted in as a Lua expression with its own quotes; '\\n' in the C++ text is
      // therefore '\n' in Lua, a real newline in the path.
      EXPECT_EQ(s.run("return show(fb_open(DB .. " + suffix + "))"), kOpenFailed) << suffix;
    }
  }
  // The path is valid here and only the login fails, a later stage than most of the suffixes above
  // reach.
  brevant::Config wrongPassword = firebirdConfig();
  wrongPassword.FbPass = "not-the-password";
  ScriptRun other(db.scriptPath(), wrongPassword);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(other.run("return show(fb_open(DB))"), kOpenFailed);
  // Counted while both script states are still open. Their closing would end leftover connections
  // and hide them.
  EXPECT_EQ(db.otherAttachments(), 0);
}

TEST(FirebirdServer, HandlesStillOpenAreClosedWithTheScriptState) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  {
    ScriptRun s(db.scriptPath());
    // Three opened and one closed, so two attachments remain.
    EXPECT_EQ(s.run("A = fb_open(DB); B = fb_open(DB); C = fb_open(DB); fb_close(B); return 'ok'"), "ok");
    EXPECT_EQ(db.otherAttachments(), 2);
    // A handle the script no longer refers to keeps its connection until the state closes.
    s.run("A = nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(db.otherAttachments(), 2);
    // The explicit close must end both connections, including that of A, which no variable refers
    // to any more. The destructor's own close then finds nothing to do.
    s.close();
    EXPECT_EQ(db.otherAttachments(), 0);
  }
  {
    // A script that ends with an error is closed the same way.
    ScriptRun s(db.scriptPath());
    // D is assigned before the error, so its connection outlives the failed chunk: one attachment
    // is counted, and it goes only when s is destroyed at the end of the block.
    EXPECT_THAT(s.run("D = fb_open(DB); error('boom')"), HasSubstr("boom"));
    EXPECT_EQ(db.otherAttachments(), 1);
  }
  EXPECT_EQ(db.otherAttachments(), 0);
}

TEST(FirebirdServer, PathWithQuestionMarkAndHash) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db("odd?name#1.fdb");
  ScriptRun s(db.scriptPath());
  // Set from a chunk rather than through DB, since DB has to keep the unescaped path for the last
  // check.
  s.run("ESCAPED = [[" + escapedPath(db.scriptPath()) + "]]");
  // Escaped, the characters are part of the name; "?" then starts options and "#" ends the path.
  EXPECT_EQ(s.run("H = fb_open(ESCAPED .. '?column_name_to_lower=1#?role=IGNORED'); return show(type(H))"),
            "\"userdata\"");
  // The lower-case key r shows that the option before the "#" took effect, and NONE shows that the
  // role after it was dropped.
  EXPECT_EQ(s.run(query("SELECT CURRENT_ROLE AS r FROM rdb$database")), "{1={r=\"NONE\"}}, nil");
  // Unescaped, the name ends at the "?".
  EXPECT_EQ(s.run("return show(fb_open(DB))"), kOpenFailed);
}

TEST(FirebirdServer, LargeBlobAndInvalidUtf8) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  db.execute("CREATE TABLE b (id INTEGER, data BLOB SUB_TYPE BINARY, note BLOB SUB_TYPE TEXT)");
  ScriptRun s(db.scriptPath());
  s.run("H = assert(fb_open(DB))");
  // Every byte value, over and over: 10 MiB.
  std::string pattern;
  // All 256 byte values, zero included. Repeated 40960 times they make 256 * 40960 = 10485760
  // bytes, the length expected below.
  for (int i = 0; i < 256; ++i) pattern += static_cast<char>(i);
  std::string tenMiB;
  for (int i = 0; i < 40960; ++i) tenMiB += pattern;
  db.executeWithBlob("INSERT INTO b VALUES (1, ?, NULL)", tenMiB);
  // Lua builds the same bytes and compares them there, so a mismatch shows as false rather than as
  // 10 MiB of rendered text.
  EXPECT_EQ(s.run("R = assert(fb_query(H, 'SELECT data FROM b WHERE id = 1'))\n"
                  "local pattern = {}\n"
                  "for i = 0, 255 do pattern[#pattern + 1] = string.char(i) end\n"
                  "local expected = string.rep(table.concat(pattern), 40960)\n"
                  "return show(#R[1].DATA, R[1].DATA == expected)"),
            "n:10485760, true");
  EXPECT_EQ(s.run(exec("INSERT INTO b VALUES (2, x'ff00fe', 'ok')")), "true, n:1");
  // %q writes the zero byte as \000 and leaves 0xff and 0xfe as they are, so the expected text
  // holds raw bytes.
  EXPECT_EQ(s.run(query("SELECT data, note FROM b WHERE id = 2")), "{1={DATA=\"\xff\\000\xfe\",NOTE=\"ok\"}}, nil");
  // The binary column took such bytes from a hex literal; placed directly in the SQL text they are
  // refused as invalid UTF-8.
  EXPECT_THAT(s.run(exec("INSERT INTO b VALUES (3, NULL, '\xff\xfe')")), HasSubstr("Malformed string"));
}

TEST(FirebirdServer, AMillionRows) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  ScriptRun s(db.scriptPath());
  s.run("H = assert(fb_open(DB))");
  EXPECT_EQ(s.run("R, E = fb_query(H, [[EXECUTE BLOCK RETURNS (i BIGINT) AS BEGIN i = 0; "
                  "WHILE (i < 1000000) DO BEGIN i = i + 1; SUSPEND; END END]])\n"
                  "return show(#R, R[1].I, R[#R].I, E)"),
            "n:1000000, n:1, n:1000000, nil");
}

// The server going away, simulated by a relay in front of the real server so that other tests go on.
TEST(FirebirdServer, ServerGoingAwayBetweenAndDuringCalls) {
  SKIP_WITHOUT_FIREBIRD();
  TestDatabase db;
  TcpProxy proxy;
  brevant::Config viaProxy = firebirdConfig();
  // Only this script goes through the relay. db was set up with a connection of its own, so
  // cutting the relay leaves it alone.
  viaProxy.FbHost = "127.0.0.1:" + std::to_string(proxy.port());
  ScriptRun s(db.scriptPath(), viaProxy);
  ASSERT_EQ(s.run("H = fb_open(DB); return show(type(H))"), "\"userdata\"");
  const std::string ok = "{1={N=\"1\"}}, nil";
  const std::string probe = query("SELECT 1 AS n FROM rdb$database");
  EXPECT_EQ(s.run(probe), ok);

  // Between calls: the next call fails with the client's message, the one after reconnects.
  proxy.cutAll();
  // The cut is noticed only when the handle is next used, and that call is not repeated silently:
  // the script sees one failure.
  EXPECT_THAT(s.run(probe), StartsWith("nil, \""));
  EXPECT_EQ(s.run(probe), ok);

  // While the server stays away every call fails; once back, calls work again.
  proxy.refuse(true);
  proxy.cutAll();
  // Several failures in a row, through both functions, must not wear the handle out; the probe
  // after the relay accepts again uses the same H.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(s.run(probe), StartsWith("nil, \""));
    EXPECT_THAT(s.run(exec("SELECT 1 FROM rdb$database")), StartsWith("false, \""));
  }
  EXPECT_EQ(s.run("return show(fb_open(DB))"), kOpenFailed);
  proxy.refuse(false);
  EXPECT_EQ(s.run(probe), ok);

  // In the middle of a query: no rows, the message; then the handle works again.
  proxy.cutAfterServerBytes(256 * 1024);
  // 200000 rows of 100 characters are about 20 MB of text, far above the 262144 bytes let through,
  // so the cut falls while rows are being fetched.
  std::string result = s.run(query("EXECUTE BLOCK RETURNS (i INTEGER, t VARCHAR(100)) AS BEGIN i = 0; "
                                    "WHILE (i < 200000) DO BEGIN i = i + 1; t = LPAD('', 100, 'x'); SUSPEND; END END"));
  EXPECT_THAT(result, StartsWith("nil, \""));
  // Lifts the limit before the probe, which has to reconnect through the same relay.
  proxy.cutAfterServerBytes(-1);
  EXPECT_EQ(s.run(probe), ok);
  // A handle closed by the script stays closed: it reports that instead of reconnecting as it does
  // after a lost connection.
  EXPECT_EQ(s.run("fb_close(H); return show(fb_query(H, 'SELECT 1 FROM rdb$database'))"),
            std::string("nil, ") + kClosed);
}

}  // namespace
}  // namespace firebird_testing
