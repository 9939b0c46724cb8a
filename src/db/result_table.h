// Result tables: how the rows of a database query reach a script. Drivers expose their open query as a
// RowCursor; lTableFromRows reads it to its end and builds the script table (an array of row tables
// keyed by column name, NULL columns absent). Called on the request's thread with that request's
// lua_State; a cursor belongs to one caller at a time.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "db/db_value.h"

namespace brevant {

// An open query positioned before its first row. The caller that made it also closes it; the result
// table code only reads.
class RowCursor {
 public:
  virtual ~RowCursor() = default;

  // The column names as the engine reports them (aliases when given), in column order.
  virtual std::vector<std::string> columnNames() = 0;

  // Moves to the next row. Returns false at the end of the rows and also when moving failed (the
  // driver then remembers the failure for its own caller).
  virtual bool next() = 0;

  // Reads the current row into `row` (resized to the column count). A column that could not be read
  // is left as NULL.
  virtual void readRow(std::vector<DbValue>& row) = 0;

  // How a value becomes a script value: pushes exactly one value (never nil; NULLs are skipped before).
  using PushValue = void (*)(lua_State* L, const DbValue& value);

  // Pushes the current row as a fresh table: for each non-NULL column i < `columnCount`, in column
  // order, the key at index i + 1 of the table at stack index `namesIndex` (absolute) set to the
  // column's value as `push` gives it. This one reads the row with readRow; a driver may override it
  // to push its values without building DbValues, with the same result.
  virtual void pushRowTable(lua_State* L, int namesIndex, int columnCount, PushValue push);

 private:
  std::vector<DbValue> row_;  // reused from row to row by pushRowTable
};

using PushDbValue = RowCursor::PushValue;

// Every value as a script string: formatDbValue, with text and bytes as their raw bytes.
void pushDbValueText(lua_State* L, const DbValue& value);

// 64-bit integers and doubles as script numbers, text and bytes as strings holding the same bytes,
// every other kind as its formatDbValue text.
void pushDbValueNative(lua_State* L, const DbValue& value);

// Reads `cursor` to its end and pushes the result table onto L's stack: row k at index k, each row a
// fresh table keyed by column name; a NULL leaves its key out; with repeated column names the last
// non-NULL column wins. The cursor is not closed. Whether the cursor stopped on a failure is left to
// the caller to ask its driver.
void lTableFromRows(lua_State* L, RowCursor& cursor, PushDbValue push = pushDbValueText);

}  // namespace brevant
