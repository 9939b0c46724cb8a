#include "db/sqlite/sqlite_statements.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "db/sqlite/sqlite_error.h"

namespace brevant {

namespace {

// Length of the Unicode white-space character that `text` starts with (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or 0. So a no-break space after the
// last semicolon counts as nothing left to run, not as a statement SQLite cannot read.
size_t leadingSpaceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  unsigned char c = byte(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (text.size() >= 2 && c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() >= 3) {
    unsigned char c1 = byte(1), c2 = byte(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

// The first byte after the white space at the start of `text`. Looks at a few bytes at a time, so a
// long remaining script is not measured again after every statement.
const char* skipSpace(const char* text) {
  while (size_t n = leadingSpaceLength(std::string_view(text, strnlen(text, 3)))) text += n;
  return text;
}

// Finalizes a prepared statement on every way out.
struct StatementGuard {
  sqlite3_stmt* statement = nullptr;
  ~StatementGuard() { sqlite3_finalize(statement); }
  sqlite3_stmt* release() { return std::exchange(statement, nullptr); }
};

// Prepares the first statement at `rest` (a NUL-terminated text: SQL ends at the first NUL, as for any
// C string) and moves `rest` past it. A part without a statement gives a null statement. Returns false
// and sets `error` on failure. Handing SQLite the NUL-terminated text, not a length, spares it a copy
// of the remaining text for every statement of a long script.
bool prepareFirst(sqlite3* db, const char*& rest, StatementGuard& guard, std::string& error,
                  unsigned int flags = 0) {
  rest = skipSpace(rest);
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db, rest, -1, flags, &guard.statement, &tail) != SQLITE_OK) {
    error = sqliteErrorText(db);
    return false;
  }
  if (tail != nullptr) rest = tail;
  return true;
}

// True when only white space is left before the end of the text.
bool nothingLeft(const char* rest) { return *skipSpace(rest) == '\0'; }

bool refuseParameters(sqlite3_stmt* statement, std::string& error) {
  int wanted = statement != nullptr ? sqlite3_bind_parameter_count(statement) : 0;
  if (wanted == 0) return false;
  error = fmt::format("not enough args to execute query: want {} got {}", wanted, 0);
  return true;
}

// True when `declared` equals the lower-case `name` but for the case of ASCII letters.
bool sameTypeName(const char* declared, const char* name) {
  for (; *name != '\0'; ++declared, ++name) {
    char c = *declared;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *name) return false;
  }
  return *declared == '\0';
}

// Integers in date columns: seconds since the epoch, or milliseconds when too large to be seconds.
DbTime timeFromInteger(int64_t value) {
  constexpr int64_t kSecondsLimit = 1'000'000'000'000;
  if (value >= -kSecondsLimit && value <= kSecondsLimit) return DbTime::fromUnix(value);
  int64_t seconds = value / 1000;
  int64_t millis = value % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  return DbTime::fromUnix(seconds, static_cast<int>(millis * 1'000'000));
}

}  // namespace

std::optional<std::string> runExecText(sqlite3* db, const char* sql, ExecCounts& counts) {
  counts = ExecCounts{};
  const char* rest = sql;
  std::string error;
  do {
    StatementGuard guard;
    if (!prepareFirst(db, rest, guard, error)) return error;
    if (guard.statement == nullptr) continue;
    if (refuseParameters(guard.statement, error)) return error;
    int rc = sqlite3_step(guard.statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqliteErrorText(db);
    counts.rowsAffected = sqlite3_changes64(db);
    counts.lastInsertId = sqlite3_last_insert_rowid(db);
  } while (!nothingLeft(rest));
  return std::nullopt;
}

std::unique_ptr<SqliteCursor> prepareQueryText(sqlite3* db, const char* sql, std::string& error,
                                               SqliteStatementCache* cache) {
  if (cache != nullptr) {
    SqliteStatementCache::Entry kept = cache->take(sql);
    if (kept.statement != nullptr) return std::make_unique<SqliteCursor>(db, std::move(kept), cache);
  }
  // Statements that may be kept are prepared as long-lived ones, outside SQLite's small-block memory.
  unsigned int flags = cache != nullptr ? SQLITE_PREPARE_PERSISTENT : 0;
  const char* rest = sql;
  for (bool first = true;; first = false) {
    StatementGuard guard;
    if (!prepareFirst(db, rest, guard, error, flags)) return nullptr;
    if (refuseParameters(guard.statement, error)) return nullptr;
    if (nothingLeft(rest)) {
      SqliteStatementCache::Entry entry{std::string(), guard.release()};
      bool keep = first && cache != nullptr && entry.statement != nullptr;
      if (keep) entry.sql = sql;
      return std::make_unique<SqliteCursor>(db, std::move(entry), keep ? cache : nullptr);
    }
  }
}

SqliteCursor::SqliteCursor(sqlite3* db, SqliteStatementCache::Entry statement, SqliteStatementCache* cache)
    : db_(db), entry_(std::move(statement)), statement_(entry_.statement), cache_(cache) {
  if (statement_ == nullptr) finished_ = true;
}

SqliteCursor::~SqliteCursor() {
  // A statement that failed is not kept: the next run starts from a fresh preparation.
  if (cache_ != nullptr && !failure_) cache_->giveBack(std::move(entry_));
  else sqlite3_finalize(statement_);
}

std::vector<std::string> SqliteCursor::columnNames() {
  std::vector<std::string> names;
  if (statement_ == nullptr) return names;
  int count = sqlite3_column_count(statement_);
  names.reserve(count);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement_, i);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

bool SqliteCursor::next() {
  if (finished_) return false;
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) {
    if (kinds_.empty()) learnColumnKinds();
    return true;
  }
  finished_ = true;
  if (rc != SQLITE_DONE) failure_ = sqliteErrorText(db_);
  return false;
}

void SqliteCursor::learnColumnKinds() {
  int count = sqlite3_column_count(statement_);
  kinds_.assign(static_cast<size_t>(count), ColumnKind::Plain);
  for (int i = 0; i < count; ++i) {
    const char* declared = sqlite3_column_decltype(statement_, i);
    if (declared == nullptr) continue;
    if (sameTypeName(declared, "date") || sameTypeName(declared, "datetime") ||
        sameTypeName(declared, "timestamp")) {
      kinds_[i] = ColumnKind::Date;
    } else if (sameTypeName(declared, "boolean")) {
      kinds_[i] = ColumnKind::Boolean;
    }
  }
}

size_t SqliteCursor::columnCount() {
  return statement_ != nullptr ? static_cast<size_t>(sqlite3_column_count(statement_)) : 0;
}

void SqliteCursor::visitRow(RowVisitor& visitor) {
  for (int i = 0; i < static_cast<int>(kinds_.size()); ++i) visitColumn(visitor, i);
}

namespace {

std::string_view bytesOf(const void* data, int size) {
  return data != nullptr ? std::string_view(static_cast<const char*>(data), static_cast<size_t>(size))
                         : std::string_view();
}

}  // namespace

// The engine's buffers go out as views; only times and booleans, which the declared type makes of
// integers and texts, need a DbValue.
void SqliteCursor::visitColumn(RowVisitor& visitor, int column) {
  ColumnKind kind = kinds_[column];
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: {
      int64_t value = sqlite3_column_int64(statement_, column);
      if (kind == ColumnKind::Plain) return visitor.integer(column, value);
      if (kind == ColumnKind::Date) value_ = timeFromInteger(value);
      else value_ = value > 0;
      return visitor.value(column, value_);
    }
    case SQLITE_FLOAT:
      return visitor.real(column, sqlite3_column_double(statement_, column));
    case SQLITE_TEXT: {
      // The text first, then its length: asking for the text may convert it and change the length.
      const unsigned char* data = sqlite3_column_text(statement_, column);
      std::string_view text = bytesOf(data, sqlite3_column_bytes(statement_, column));
      if (kind != ColumnKind::Date) return visitor.text(column, text);
      value_ = parseDbTimeText(text);
      return visitor.value(column, value_);
    }
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(statement_, column);
      return visitor.bytes(column, bytesOf(data, sqlite3_column_bytes(statement_, column)));
    }
    default:
      return;  // NULL
  }
}

}  // namespace brevant
