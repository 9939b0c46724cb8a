// Running script SQL texts on the shared connection: exec runs every statement of a text, query
// prepares every statement and runs only the last one as a cursor. Called by the script functions on
// the request's thread while it holds the connection (SqliteDatabase::Lease).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_cursor.h"
#include "db/sqlite/statement_cache.h"

namespace brevant {

// The connection's change count and last inserted row id, read after the last statement that ran.
struct ExecCounts {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

// Runs each statement of the NUL-terminated `sql` in turn, stepping each once. Parts that hold no statement (blanks,
// comments) are skipped; a statement with parameter markers is refused, since scripts bind nothing.
// Returns the error text of the first failure (statements before it stay done), or nothing and sets
// `counts` (both 0 when no statement ran).
std::optional<std::string> runExecText(sqlite3* db, const char* sql, ExecCounts& counts);

// An open query over one prepared statement; stepping runs it. When destroyed it hands the statement
// back to the connection's statement cache (when it came with one and ended cleanly) or finalizes it.
// Must be destroyed before the connection's Lease ends.
class SqliteCursor : public RowCursor {
 public:
  // `statement.statement` may be null: a text without any statement gives a cursor without rows.
  // `cache` (may be null) is where a statement worth keeping goes back to.
  SqliteCursor(sqlite3* db, SqliteStatementCache::Entry statement, SqliteStatementCache* cache);
  ~SqliteCursor() override;
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  std::vector<std::string> columnNames() override;
  size_t columnCount() override;
  bool next() override;
  void visitRow(RowVisitor& visitor) override;

  // The error text when stepping failed (next() then returned false), nothing at a clean end.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // What a column's declared type makes of its values.
  enum class ColumnKind : unsigned char { Plain, Date, Boolean };

  void learnColumnKinds();
  void visitColumn(RowVisitor& visitor, int column);

  sqlite3* db_;
  SqliteStatementCache::Entry entry_;
  sqlite3_stmt* statement_;
  SqliteStatementCache* cache_;
  // Worked out at the first row: a kept statement may have been prepared again for a changed schema
  // by its first step.
  std::vector<ColumnKind> kinds_;
  DbValue value_;  // reused for the values that have no shortcut (times, booleans)
  bool finished_ = false;
  std::optional<std::string> failure_;
};

// Prepares every statement of the NUL-terminated `sql`, dropping all but the last unrun, and returns a cursor over the
// last. Returns null and sets `error` on a preparation error or parameter markers in any statement.
// With a `cache`, a text of exactly one statement is taken from it when kept there, and is kept there
// after the cursor is done.
std::unique_ptr<SqliteCursor> prepareQueryText(sqlite3* db, const char* sql, std::string& error,
                                               SqliteStatementCache* cache = nullptr);

}  // namespace brevant
