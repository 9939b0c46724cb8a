// Firebird benchmark: what the script functions cost over the client library alone.
//
// 1. Round trip: firebird_open + one query + firebird_close from a script (a precompiled chunk in a
//    script request's state, made ready as the script handlers do), beside the same server work done
//    with the client library
//    directly (attach with the same parameters, start the transaction, the check query, the query,
//    commit retaining, rollback, detach). Rounds alternate between the two; medians are printed.
// 2. A query of 1,000 rows of mixed types through firebird_query on an open handle: rows per second,
//    beside fetching the same rows with the client library (no conversion).
//
// Usage: firebird_bench <folder the server can write> [rounds, default 200] [query rounds, default rounds/4]
// Needs a Firebird server on localhost:3050; BREVANT_FB_PASSWORD overrides the password.
#include <firebird/Interface.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "db/firebird/connection_settings.h"
#include "db/firebird/firebird_client.h"
#include "http/request.h"
#include "scripting/prepared_state.h"
#include "scripting/script_context.h"
#include "support/fake_response_writer.h"

using brevant::fbclient::Status;
using Clock = std::chrono::steady_clock;

namespace {

std::string password() {
  const char* p = std::getenv("BREVANT_FB_PASSWORD");
  return p && *p ? p : "quillwork";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "firebird_bench: %s\n", what.c_str());
  std::exit(1);
}

// The attachment parameters the script functions send with their defaults.
Firebird::IXpbBuilder* defaultDpb(Status& st) {
  brevant::FirebirdSettings settings;
  Firebird::IXpbBuilder* dpb =
      brevant::fbclient::util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(st.get(), isc_dpb_user_name, "SYSDBA");
  dpb->insertString(st.get(), isc_dpb_password, password().c_str());
  dpb->insertString(st.get(), isc_dpb_lc_ctype, settings.charset.c_str());
  dpb->insertString(st.get(), isc_dpb_auth_plugin_list, settings.authPluginList().c_str());
  dpb->insertString(st.get(), isc_dpb_config, "WireCrypt = Enabled");
  return dpb;
}

const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                              isc_tpb_wait};

// Prepares, runs and fetches every row of `sql`, reading each column's bytes once; returns the rows.
int fetchAll(Status& st, Firebird::IAttachment* att, Firebird::ITransaction* tra, const char* sql) {
  Firebird::IStatement* stmt =
      att->prepare(st.get(), tra, 0, sql, SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(st.get());
  std::vector<uint64_t> buffer(meta->getMessageLength(st.get()) / 8 + 2);
  Firebird::IResultSet* rs = stmt->openCursor(st.get(), tra, nullptr, nullptr, meta, 0);
  int rows = 0;
  volatile unsigned char sink = 0;
  while (rs->fetchNext(st.get(), buffer.data()) == Firebird::IStatus::RESULT_OK) {
    sink = sink ^ reinterpret_cast<unsigned char*>(buffer.data())[0];
    ++rows;
  }
  rs->close(st.get());
  meta->release();
  stmt->free(st.get());
  return rows;
}

double floorRoundTrip(const std::string& target, const char* sql) {
  Clock::time_point start = Clock::now();
  Status st;
  try {
    Firebird::IXpbBuilder* dpb = defaultDpb(st);
    Firebird::IAttachment* att = brevant::fbclient::provider()->attachDatabase(
        st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    dpb->dispose();
    Firebird::ITransaction* tra = att->startTransaction(st.get(), sizeof kTpb, kTpb);
    fetchAll(st, att, tra, "SELECT 1 from rdb$database");
    tra->commitRetaining(st.get());
    if (fetchAll(st, att, tra, sql) != 1) die("floor: the query found no row");
    tra->commitRetaining(st.get());
    tra->rollback(st.get());
    att->detach(st.get());
  } catch (const Firebird::FbException& e) {
    die("floor: " + brevant::fbclient::errorText(e.getStatus()));
  }
  return secondsSince(start);
}

void setUp(const std::string& target) {
  Status st;
  try {
    Firebird::IXpbBuilder* dpb = defaultDpb(st);
    dpb->insertString(st.get(), isc_dpb_set_db_charset, "UTF8");
    dpb->insertInt(st.get(), isc_dpb_force_write, 0);
    Firebird::IAttachment* att = brevant::fbclient::provider()->createDatabase(
        st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    dpb->dispose();
    Firebird::ITransaction* tra = att->startTransaction(st.get(), 0, nullptr);
    att->execute(st.get(), tra, 0,
                 "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), price NUMERIC(9,2), "
                 "weight DOUBLE PRECISION, stock BIGINT, added TIMESTAMP, sold DATE, flag BOOLEAN, code CHAR(8))",
                 SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    tra->commitRetaining(st.get());
    att->execute(st.get(), tra, 0,
                 "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1000) DO BEGIN "
                 "INSERT INTO items VALUES (:i, 'item number ' || :i, :i + 0.25, :i / 3.0e0, :i * 1000, "
                 "TIMESTAMP '2024-05-01 12:00:00' + :i, DATE '2024-05-01' + :i, MOD(:i, 2) = 0, 'C' || :i); "
                 "i = i + 1; END END",
                 SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    tra->commit(st.get());
    att->detach(st.get());
  } catch (const Firebird::FbException& e) {
    die("set-up: " + brevant::fbclient::errorText(e.getStatus()));
  }
}

void tearDown(const std::string& target) {
  Status st;
  try {
    Firebird::IXpbBuilder* dpb = defaultDpb(st);
    Firebird::IAttachment* att = brevant::fbclient::provider()->attachDatabase(
        st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    dpb->dispose();
    att->dropDatabase(st.get());
  } catch (const Firebird::FbException& e) {
    std::fprintf(stderr, "firebird_bench: drop: %s\n", brevant::fbclient::errorText(e.getStatus()).c_str());
  }
}

// A script request's state with the Firebird functions switched on, DB set to the script's path and
// `chunk` compiled as global RUN. The Firebird functions keep their connections in the state's
// request context, so the state is made as the script handlers make it.
class ScriptBench {
 public:
  ScriptBench(const std::string& scriptPath, const char* chunk)
      : request_(testing_support::makeRequest("GET", "/bench.lua")),
        config_(firebirdConfig()),
        context_(writer_, request_, "/bench.lua", config_),
        state_(context_) {
    std::string failure = state_.prepare();
    if (!failure.empty()) die("script state: " + failure);
    lua_pushstring(L(), scriptPath.c_str());
    lua_setglobal(L(), "DB");
    if (luaL_loadstring(L(), chunk) != 0) die(lua_tostring(L(), -1));
    lua_setglobal(L(), "RUN");
  }

  lua_State* L() const { return state_.L(); }

 private:
  static brevant::Config firebirdConfig() {
    brevant::Config config;
    config.FbEnabled = true;
    config.FbHost = "localhost:3050";
    config.FbPass = password();
    return config;
  }

  testing_support::FakeResponseWriter writer_;
  http::Request request_;
  brevant::Config config_;
  brevant::scripting::ScriptContext context_;
  brevant::scripting::PreparedState state_;
};

double runChunk(lua_State* L) {
  Clock::time_point start = Clock::now();
  lua_getglobal(L, "RUN");
  if (lua_pcall(L, 0, 0, 0) != 0) die(std::string("script: ") + lua_tostring(L, -1));
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: firebird_bench <folder> [rounds]");
  int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  std::string file = std::string(argv[1]) + "/bench-" + std::to_string(::getpid()) + ".fdb";
  std::string target = "localhost:" + file;
  setUp(target);

  const char* query = "SELECT id, name FROM items WHERE id = 1";
  std::vector<double> floorTimes, scriptTimes;
  {
    ScriptBench roundTrip(file.substr(1),
                          "local h = assert(fb_open(DB))\n"
                          "local rows = assert(fb_query(h, 'SELECT id, name FROM items WHERE id = 1'))\n"
                          "assert(#rows == 1)\n"
                          "fb_close(h)\n");
    for (int i = 0; i < 10; ++i) {  // warm-up: library loading, server caches
      floorRoundTrip(target, query);
      runChunk(roundTrip.L());
    }
    for (int i = 0; i < rounds; ++i) {
      floorTimes.push_back(floorRoundTrip(target, query));
      scriptTimes.push_back(runChunk(roundTrip.L()));
    }
  }
  double floorMedian = median(floorTimes), scriptMedian = median(scriptTimes);
  std::printf("open + query + close, median of %d:\n", rounds);
  std::printf("  client library alone   %8.3f ms\n", floorMedian * 1e3);
  std::printf("  script functions       %8.3f ms   (%+.1f%% over the client library)\n", scriptMedian * 1e3,
              (scriptMedian / floorMedian - 1) * 100);

  // 1,000 rows of mixed types on an open connection.
  const char* all = "SELECT id, name, price, weight, stock, added, sold, flag, code FROM items";
  auto rowsQuery = std::make_unique<ScriptBench>(file.substr(1),
                                                 "H = H or assert(fb_open(DB))\n"
                                                 "local rows = assert(fb_query(H, 'SELECT id, name, price, weight, "
                                                 "stock, added, sold, flag, code FROM items'))\n"
                                                 "assert(#rows == 1000)\n");
  std::vector<double> queryTimes, fetchTimes;
  Status st;
  Firebird::IXpbBuilder* dpb = defaultDpb(st);
  Firebird::IAttachment* att = brevant::fbclient::provider()->attachDatabase(
      st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
  dpb->dispose();
  Firebird::ITransaction* tra = att->startTransaction(st.get(), sizeof kTpb, kTpb);
  int queryRounds = argc > 3 ? std::atoi(argv[3]) : std::max(10, rounds / 4);
  for (int i = 0; i < queryRounds + 3; ++i) {
    double scriptTime = runChunk(rowsQuery->L());
    Clock::time_point start = Clock::now();
    fetchAll(st, att, tra, all);
    tra->commitRetaining(st.get());
    double fetchTime = secondsSince(start);
    if (i < 3) continue;  // warm-up
    queryTimes.push_back(scriptTime);
    fetchTimes.push_back(fetchTime);
  }
  tra->rollback(st.get());
  att->detach(st.get());
  rowsQuery.reset();  // closes the handle before the database is dropped
  std::printf("1,000 rows of mixed types (9 columns), median of %d:\n", queryRounds);
  std::printf("  client library fetch   %8.0f rows/s\n", 1000 / median(fetchTimes));
  std::printf("  firebird_query         %8.0f rows/s\n", 1000 / median(queryTimes));

  tearDown(target);
  return 0;
}
