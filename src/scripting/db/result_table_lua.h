// Result tables: how the rows of a database query reach a script. lTableFromRows reads a RowCursor to
// its end and builds the script table (an array of row tables keyed by column name, NULL columns
// absent). Called on the request's thread with that request's lua_State, by the database functions
// for scripts, inside a protected call: a Lua error while the table grows (out of memory) unwinds it.
#pragma once

#include <lua.hpp>

#include "db/row_cursor.h"

namespace brevant {

// How column values become script values.
enum class ResultValues {
  // Every value a string: text and bytes as their raw bytes, anything else its formatDbValue text.
  Text,
  // 64-bit integers and doubles as script numbers, text and bytes as strings holding the same bytes,
  // every other kind as its formatDbValue text.
  Native,
};

// Reads `cursor` to its end and pushes the result table onto L's stack: row k at index k, each row a
// fresh table keyed by column name; a NULL leaves its key out; with repeated column names the last
// non-NULL column wins. The cursor is not closed. Whether the cursor stopped on a failure is left to
// the caller to ask its driver.
void lTableFromRows(lua_State* L, RowCursor& cursor, ResultValues values = ResultValues::Text);

}  // namespace brevant
