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

#include "db/result_table.h"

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

// An open query over one prepared statement; stepping runs it. Finalizes the statement when
// destroyed. Must be destroyed before the connection's Lease ends.
class SqliteCursor : public RowCursor {
 public:
  // `statement` may be null: a text without any statement gives a cursor without rows.
  SqliteCursor(sqlite3* db, sqlite3_stmt* statement);
  ~SqliteCursor() override;
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  std::vector<std::string> columnNames() override;
  bool next() override;
  void readRow(std::vector<DbValue>& row) override;

  // The error text when stepping failed (next() then returned false), nothing at a clean end.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  DbValue readColumn(int column) const;

  sqlite3* db_;
  sqlite3_stmt* statement_;
  std::vector<std::string> declaredTypes_;  // lower-cased, "" for expressions
  bool finished_ = false;
  std::optional<std::string> failure_;
};

// Prepares every statement of the NUL-terminated `sql`, dropping all but the last unrun, and returns a cursor over the
// last. Returns null and sets `error` on a preparation error or parameter markers in any statement.
std::unique_ptr<SqliteCursor> prepareQueryText(sqlite3* db, const char* sql, std::string& error);

}  // namespace brevant
