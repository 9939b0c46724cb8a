/*
 * Keeps one process-wide database handle in an atomic slot; each reader gets its own shared
 * reference, which outlives a later replacement.
 */
#include "db/shared_sqlite.h"

#include "base/path.h"

#include <atomic>
#include <vector>

namespace brevant {

namespace {

std::atomic<std::shared_ptr<SqliteDatabase>>& sharedSlot() {
  static std::atomic<std::shared_ptr<SqliteDatabase>> slot;
  return slot;
}


}  // namespace

std::shared_ptr<SqliteDatabase> sharedSqliteDatabase() { return sharedSlot().load(); }

void setSharedSqliteDatabase(std::shared_ptr<SqliteDatabase> database) { sharedSlot().store(std::move(database)); }

std::string sqliteDataPath(const std::string& baseDir) {
  // Without this case the join would give "/data.db", in the root folder.
  if (baseDir.empty()) return "data.db";
  return cleanPath(baseDir + "/data.db");
}

}  // namespace brevant
