/*
 * Reads the error state that SQLite keeps per connection, both to word a failure and to decide
 * whether the connection must be replaced.
 */
#include "db/sqlite/sqlite_error.h"

#include "base/system_error.h"

#include <cstring>

namespace brevant {

std::string sqliteErrorText(sqlite3* db) {
  if (db == nullptr) return sqlite3_errstr(SQLITE_NOMEM);
  int code = sqlite3_errcode(db);
  int extended = sqlite3_extended_errcode(db);
  const char* message = sqlite3_errmsg(db);
  std::string text = message != nullptr && *message != '\0' ? message : sqlite3_errstr(code);
  // Running out of memory is reported as a kind of I/O error, but has no file error number worth
  // adding.
  bool carriesErrno = code == SQLITE_CANTOPEN || (code == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM);
  if (carriesErrno) {
    int errorNumber = sqlite3_system_errno(db);
    if (errorNumber != 0) text += ": " + systemErrorMessage(errorNumber);
  }
  return text;
}

bool sqliteConnectionBroken(sqlite3* db) {
  int code = sqlite3_errcode(db);
  int extended = sqlite3_extended_errcode(db);
  // For example, SQLITE_NOTADB gives true in autocommit mode, but false after a BEGIN that is
  // still open.
  bool fileFailure = code == SQLITE_CANTOPEN || code == SQLITE_NOTADB ||
                     (code == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM);
  // With a transaction still open the connection carries the script's work; keep it.
  return fileFailure && sqlite3_get_autocommit(db) != 0;
}

}  // namespace brevant
