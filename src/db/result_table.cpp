/*
 * Turns the rows of a cursor into Lua tables, with the push function the caller chose making each
 * script value. lTableFromRows drives the loop: it makes the column-name strings once, at the
 * first row, and pushRowTable uses them as keys for that and every later row. Both leave just
 * their finished table on top of the Lua stack.
 */
#include "db/result_table.h"

namespace brevant {

void pushDbValueText(lua_State* L, const DbValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    lua_pushlstring(L, text->data(), text->size());
    return;
  }
  std::string text = formatDbValue(value);
  lua_pushlstring(L, text.data(), text.size());
}

void pushDbValueNative(lua_State* L, const DbValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    lua_pushnumber(L, static_cast<lua_Number>(*integer));
  } else if (const auto* real = std::get_if<double>(&value)) {
    lua_pushnumber(L, *real);
  } else if (const auto* bytes = std::get_if<DbBytes>(&value)) {
    lua_pushlstring(L, bytes->data.data(), bytes->data.size());
  } else {
    pushDbValueText(L, value);
  }
}

void RowCursor::pushRowTable(lua_State* L, int namesIndex, int columnCount, PushValue push) {
  row_.assign(static_cast<size_t>(columnCount), DbValue{});
  readRow(row_);
  lua_createtable(L, 0, columnCount);
  // Bounded by row_.size() too, since readRow gets the vector itself and may leave it shorter than
  // columnCount.
  for (size_t i = 0; i < static_cast<size_t>(columnCount) && i < row_.size(); ++i) {
    if (std::holds_alternative<std::monostate>(row_[i])) continue;
    // Lua arrays count from 1, so column 0 finds its name at index 1. rawset then pops key and
    // value, leaving the row table on top.
    lua_rawgeti(L, namesIndex, static_cast<int>(i) + 1);
    push(L, row_[i]);
    lua_rawset(L, -3);
  }
}

void lTableFromRows(lua_State* L, RowCursor& cursor, PushDbValue push) {
  lua_createtable(L, 32, 32);
  int resultIndex = lua_gettop(L);
  int namesIndex = 0;
  int columnCount = 0;
  int rowNumber = 0;
  while (cursor.next()) {
    if (namesIndex == 0) {
      // The names are asked for once the first row is there (a driver may only know them for sure
      // then) and made script strings once for the whole result.
      std::vector<std::string> names = cursor.columnNames();
      columnCount = static_cast<int>(names.size());
      lua_createtable(L, columnCount, 0);
      namesIndex = lua_gettop(L);
      for (int i = 0; i < columnCount; ++i) {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, namesIndex, i + 1);
      }
    }
    cursor.pushRowTable(L, namesIndex, columnCount, push);
    lua_rawseti(L, resultIndex, ++rowNumber);
  }
  // Removing the names table from below lets the result table be the top value. Without rows it
  // was never made, and the result is an empty table.
  if (namesIndex != 0) lua_remove(L, namesIndex);
}

}  // namespace brevant
