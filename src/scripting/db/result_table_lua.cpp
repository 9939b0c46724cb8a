#include "scripting/db/result_table_lua.h"

#include <charconv>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevant {

namespace {

// Texts made from values are written here, then copied into the interpreter. The buffer lives per
// thread, not in the builder: a Lua error while a value is pushed unwinds the builder without running
// its destructor.
std::string& textBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// A buffer grown past this by one value (the bytes text of a large BLOB) is given back, not kept.
constexpr size_t kKeptBufferCapacity = 64 * 1024;

// Sets the columns of the row table on top of the stack as a cursor visits them, keyed by the names
// at `namesIndex`.
class RowTableBuilder final : public RowVisitor {
 public:
  RowTableBuilder(lua_State* L, int namesIndex, int columnCount, ResultValues values)
      : L_(L), namesIndex_(namesIndex), columnCount_(columnCount), native_(values == ResultValues::Native) {}

  void value(int column, const DbValue& value) override {
    if (const auto* v = std::get_if<int64_t>(&value)) return integer(column, *v);
    if (const auto* v = std::get_if<double>(&value)) return real(column, *v);
    if (const auto* v = std::get_if<std::string>(&value)) return text(column, *v);
    if (const auto* v = std::get_if<DbBytes>(&value)) return bytes(column, v->data);
    if (std::holds_alternative<std::monostate>(value) || !pushKey(column)) return;
    setFormatted(appendDbValueText, value);
  }

  void integer(int column, int64_t value) override {
    if (!pushKey(column)) return;
    if (native_) return setNumber(static_cast<lua_Number>(value));
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    setText(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  void real(int column, double value) override {
    if (!pushKey(column)) return;
    if (native_) setNumber(value);
    else setFormatted(appendDbDoubleText, value);
  }

  void text(int column, std::string_view text) override {
    if (pushKey(column)) setText(text);
  }

  void bytes(int column, std::string_view bytes) override {
    if (!pushKey(column)) return;
    if (native_) setText(bytes);
    else setFormatted(appendDbBytesText, bytes);
  }

 private:
  // Pushes the column's name as the key to set next; false for a column beyond the names.
  bool pushKey(int column) {
    if (column < 0 || column >= columnCount_) return false;
    lua_rawgeti(L_, namesIndex_, column + 1);
    return true;
  }

  void setText(std::string_view text) {
    lua_pushlstring(L_, text.data(), text.size());
    lua_rawset(L_, -3);
  }

  void setNumber(lua_Number number) {
    lua_pushnumber(L_, number);
    lua_rawset(L_, -3);
  }

  template <typename Append, typename Value>
  void setFormatted(Append append, const Value& value) {
    std::string& buffer = textBuffer();
    buffer.clear();
    append(buffer, value);
    setText(buffer);
    if (buffer.capacity() > kKeptBufferCapacity) std::string().swap(buffer);
  }

  lua_State* L_;
  int namesIndex_;
  int columnCount_;
  bool native_;
};

// Pushes the column names as a script array and returns their count. Asked for once the first row is
// there (a driver may only know them for sure then), and made script strings once for the whole result.
int pushColumnNames(lua_State* L, RowCursor& cursor) {
  std::vector<std::string> names = cursor.columnNames();
  int count = static_cast<int>(names.size());
  lua_createtable(L, count, 0);
  for (int i = 0; i < count; ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    lua_rawseti(L, -2, i + 1);
  }
  return count;
}

}  // namespace

void lTableFromRows(lua_State* L, RowCursor& cursor, ResultValues values) {
  lua_createtable(L, 32, 32);
  int resultIndex = lua_gettop(L);
  int namesIndex = 0;
  int columnCount = 0;
  int rowNumber = 0;
  while (cursor.next()) {
    if (namesIndex == 0) {
      columnCount = pushColumnNames(L, cursor);
      namesIndex = lua_gettop(L);
    }
    RowTableBuilder row(L, namesIndex, columnCount, values);
    lua_createtable(L, 0, columnCount);
    cursor.visitRow(row);
    lua_rawseti(L, resultIndex, ++rowNumber);
  }
  if (namesIndex != 0) lua_remove(L, namesIndex);
}

}  // namespace brevant
