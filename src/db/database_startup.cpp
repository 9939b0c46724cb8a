#include "db/database_startup.h"

#include <sqlite3.h>

#include "base/log.h"
#include "db/firebird/firebird_probe.h"
#include "db/shared_sqlite.h"

namespace brevant {

namespace {

// Creating the handle opens nothing; it can only fail when this SQLite build cannot serve several
// threads at all.
std::shared_ptr<SqliteDatabase> createSqliteDatabase(const std::string& path, std::string& error) {
  if (int rc = sqlite3_initialize(); rc != SQLITE_OK) {
    error = sqlite3_errstr(rc);
    return nullptr;
  }
  if (sqlite3_threadsafe() == 0) {
    error = "SQLite built without thread support";
    return nullptr;
  }
  return std::make_shared<SqliteDatabase>(path);
}

}  // namespace

void initDatabases(const Config& config) {
  std::string path = sqliteDataPath(config.BaseDir);
  std::string error;
  auto database = createSqliteDatabase(path, error);
  setSharedSqliteDatabase(database);
  if (database == nullptr) logf("🗃️ SQLite: ⚠️ {}", error);
  else logf("🗃️ SQLite: ✅ attivo ({})", path);

  if (config.FbEnabled) probeFirebird(config);
  else logLine("🔥 Firebird SQL: ❌ non attivo (usa --firebird per abilitarlo)");
}

void closeDatabases() {
  if (auto database = sharedSqliteDatabase()) database->close();
}

}  // namespace brevant
