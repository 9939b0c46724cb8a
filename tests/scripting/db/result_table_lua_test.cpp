// lTableFromRows over a scripted cursor, with both value conversions (all text, and the native one
// that keeps 64-bit integers and doubles as numbers), whether the cursor hands over DbValues or takes
// the visitor's shortcuts.
#include "scripting/db/result_table_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant {
namespace {

// Plays back fixed rows. With shortcuts off, each value reaches the visitor as a DbValue; with
// them on, integers, doubles, text and bytes go through the visitor's typed calls. The table built
// must be the same either way.
class ListCursor : public RowCursor {
 public:
  ListCursor(std::vector<std::string> names, std::vector<std::vector<DbValue>> rows, bool shortcuts = false)
      : names_(std::move(names)), rows_(std::move(rows)), shortcuts_(shortcuts) {}
  std::vector<std::string> columnNames() override { return names_; }
  size_t columnCount() override { return names_.size(); }
  // at_ starts at the largest size_t, so the first increment wraps to 0 and lands on the first
  // row. With no rows, 0 < 0 is false at once.
  bool next() override { return ++at_ < rows_.size(); }
  // Rows shorter than the column list stand for a read that failed part-way.
  void visitRow(RowVisitor& visitor) override {
    const std::vector<DbValue>& row = rows_[at_];
    for (size_t i = 0; i < row.size() && i < names_.size(); ++i) visit(visitor, static_cast<int>(i), row[i]);
  }

 private:
  void visit(RowVisitor& visitor, int column, const DbValue& value) {
    // A NULL is not reported to the visitor at all, which is why its key is missing from the Lua
    // row.
    if (std::holds_alternative<std::monostate>(value)) return;
    if (!shortcuts_) return visitor.value(column, value);
    if (const auto* v = std::get_if<int64_t>(&value)) return visitor.integer(column, *v);
    if (const auto* v = std::get_if<double>(&value)) return visitor.real(column, *v);
    if (const auto* v = std::get_if<std::string>(&value)) return visitor.text(column, *v);
    if (const auto* v = std::get_if<DbBytes>(&value)) return visitor.bytes(column, v->data);
    // Reached with shortcuts on by the kinds without a typed call, such as DbNarrowInteger,
    // DbTime, DbDecimal and bool.
    visitor.value(column, value);
  }

  std::vector<std::string> names_;
  std::vector<std::vector<DbValue>> rows_;
  bool shortcuts_;
  size_t at_ = static_cast<size_t>(-1);
};

// The result table left on top of L, as "{1={k=<type>:<value>,...},...}" with keys sorted.
std::string describe(lua_State* L) {
  // Sorted keys make the text independent of Lua's table order, and the type before each value
  // tells the number 7 from the string "7". Keys outside the sequence 1 to #t add " +extra".
  const char* code = R"lua(
    local t = ...
    local rows = {}
    for i, row in ipairs(t) do
      local keys = {}
      for k in pairs(row) do keys[#keys + 1] = k end
      table.sort(keys)
      local parts = {}
      for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. type(row[k]) .. ":" .. tostring(row[k]) end
      rows[#rows + 1] = i .. "={" .. table.concat(parts, ",") .. "}"
    end
    local extra = 0
    for k in pairs(t) do if type(k) ~= "number" or k > #t then extra = extra + 1 end end
    return "{" .. table.concat(rows, ",") .. "}" .. (extra > 0 and " +extra" or "")
  )lua";
  luaL_loadstring(L, code);
  // lua_call wants the function below its argument, so the chunk just loaded moves under the
  // table. The call uses up the table, and the pop below removes the text.
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

TEST(LTableFromRows, BuildsRowsWithEitherConversion) {
  const std::vector<std::string> names = {"i", "d", "s", "b", "t", "n", "dup", "dup"};
  // Row 1 gives dup twice and the later 2 wins. In row 2 the second dup is NULL, which does not
  // erase the 1 before it. DbDecimal{false, "125", -1} is 125 * 10^-1, that is 12.5.
  const std::vector<std::vector<DbValue>> rows = {
      {int64_t{7}, 2.5, std::string("x"), DbBytes{"hi"}, true, std::monostate{}, int64_t{1}, int64_t{2}},
      {DbNarrowInteger{3}, 1e6, std::string(""), DbBytes{}, DbTime{}, DbDecimal{false, "125", -1},
       int64_t{1}, std::monostate{}},
      {int64_t{9}},  // a read that stopped after the first column
      {},            // a read that gave nothing
  };
  struct Case {
    ResultValues values;
    const char* expected;
  };
  // The conversions differ in three kinds: int64_t and double stay numbers only in Native, and the
  // bytes of "hi" are listed as [104 105] in Text but kept as they are in Native. A narrow integer
  // is a string in both. A row without values still gets its own empty table.
  const Case cases[] = {
      {ResultValues::Text,
       "{1={b=string:[104 105],d=string:2.5,dup=string:2,i=string:7,s=string:x,t=string:true},"
       "2={b=string:[],d=string:1e+06,dup=string:1,i=string:3,n=string:12.5,s=string:,"
       "t=string:0001-01-01 00:00:00 +0000 UTC},3={i=string:9},4={}}"},
      {ResultValues::Native,
       "{1={b=string:hi,d=number:2.5,dup=number:2,i=number:7,s=string:x,t=string:true},"
       "2={b=string:,d=number:1000000,dup=number:1,i=string:3,n=string:12.5,s=string:,"
       "t=string:0001-01-01 00:00:00 +0000 UTC},3={i=number:9},4={}}"},
  };
  for (const auto& c : cases) {
    for (bool shortcuts : {false, true}) {
      // A fresh state for each combination, so the stack height checked below counts only what
      // this call left.
      lua_State* L = luaL_newstate();
      luaL_openlibs(L);
      ListCursor cursor(names, rows, shortcuts);
      lTableFromRows(L, cursor, c.values);
      EXPECT_EQ(lua_gettop(L), 1);
      EXPECT_EQ(describe(L), c.expected) << (shortcuts ? "with shortcuts" : "values only");
      lua_close(L);
    }
  }
}

TEST(LTableFromRows, NoRowsGiveAnEmptyTable) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ListCursor cursor({"a"}, {});
  // Uses the default conversion; without rows the choice makes no difference, and the result is an
  // empty table rather than nil.
  lTableFromRows(L, cursor);
  EXPECT_EQ(describe(L), "{}");
  lua_close(L);
}

}  // namespace
}  // namespace brevant
