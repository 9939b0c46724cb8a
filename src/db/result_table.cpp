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

void lTableFromRows(lua_State* L, RowCursor& cursor, PushDbValue push) {
  lua_createtable(L, 32, 32);
  std::vector<std::string> names = cursor.columnNames();
  std::vector<DbValue> row;
  int rowNumber = 0;
  while (cursor.next()) {
    row.assign(names.size(), DbValue{});
    cursor.readRow(row);
    lua_createtable(L, 0, static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size() && i < row.size(); ++i) {
      if (std::holds_alternative<std::monostate>(row[i])) continue;
      lua_pushlstring(L, names[i].data(), names[i].size());
      push(L, row[i]);
      lua_rawset(L, -3);
    }
    lua_rawseti(L, -2, ++rowNumber);
  }
}

}  // namespace brevant
