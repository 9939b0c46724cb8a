// Error texts of the SQLite connection as scripts see them. Called on the thread that holds the
// connection, right after the failing call (SQLite keeps the error per connection).
#pragma once

#include <sqlite3.h>

#include <string>

namespace brevant {

// SQLite's message for the last failure on `db`; for a file-open failure or an I/O failure other than
// out-of-memory, followed by ": " and the operating system's text for its error number when there is
// one. `db` may be null (SQLite could not even allocate a connection).
std::string sqliteErrorText(sqlite3* db);

// True when the last failure on `db` means the connection itself is no longer usable (its file
// vanished, cannot be read, or is not a database), so it should be replaced rather than kept.
bool sqliteConnectionBroken(sqlite3* db);

}  // namespace brevant
