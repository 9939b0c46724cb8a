// The process-wide SQLite handle over BaseDir/data.db that every script request works on. Set once by
// initDatabases on the main thread before requests arrive; read by the script functions on request
// threads. Absent (null) when creating it failed.
#pragma once

#include <memory>
#include <string>

#include "db/sqlite/sqlite_database.h"

namespace brevant {

// The shared handle, or null when it is absent. Safe from any thread.
std::shared_ptr<SqliteDatabase> sharedSqliteDatabase();

// Replaces the shared handle (null makes it absent). initDatabases calls it; tests call it to give
// each case its own database file.
void setSharedSqliteDatabase(std::shared_ptr<SqliteDatabase> database);

// BaseDir and "data.db" joined lexically: "/" between them, "." elements dropped, ".." resolved,
// repeated separators collapsed ("." gives "data.db").
std::string sqliteDataPath(const std::string& baseDir);

}  // namespace brevant
