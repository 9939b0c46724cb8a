// lTableFromRows over a scripted cursor, with both value conversions (all text, and the native one
// that keeps 64-bit integers and doubles as numbers).
#include "db/result_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant {
namespace {

class ListCursor : public RowCursor {
 public:
  ListCursor(std::vector<std::string> names, std::vector<std::vector<DbValue>> rows)
      : names_(std::move(names)), rows_(std::move(rows)) {}
  std::vector<std::string> columnNames() override { return names_; }
  bool next() override { return ++at_ < rows_.size(); }
  // Rows shorter than the column list stand for a read that failed part-way.
  void readRow(std::vector<DbValue>& row) override {
    for (size_t i = 0; i < rows_[at_].size() && i < row.size(); ++i) row[i] = rows_[at_][i];
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<DbValue>> rows_;
  size_t at_ = static_cast<size_t>(-1);
};

// The result table left on top of L, as "{1={k=<type>:<value>,...},...}" with keys sorted.
std::string describe(lua_State* L) {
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
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

TEST(LTableFromRows, BuildsRowsWithEitherConversion) {
  const std::vector<std::string> names = {"i", "d", "s", "b", "t", "n", "dup", "dup"};
  const std::vector<std::vector<DbValue>> rows = {
      {int64_t{7}, 2.5, std::string("x"), DbBytes{"hi"}, true, std::monostate{}, int64_t{1}, int64_t{2}},
      {DbNarrowInteger{3}, 1e6, std::string(""), DbBytes{}, DbTime{}, DbDecimal{false, "125", -1},
       int64_t{1}, std::monostate{}},
      {int64_t{9}},  // a read that stopped after the first column
      {},            // a read that gave nothing
  };
  struct Case {
    PushDbValue push;
    const char* expected;
  };
  const Case cases[] = {
      {pushDbValueText,
       "{1={b=string:[104 105],d=string:2.5,dup=string:2,i=string:7,s=string:x,t=string:true},"
       "2={b=string:[],d=string:1e+06,dup=string:1,i=string:3,n=string:12.5,s=string:,"
       "t=string:0001-01-01 00:00:00 +0000 UTC},3={i=string:9},4={}}"},
      {pushDbValueNative,
       "{1={b=string:hi,d=number:2.5,dup=number:2,i=number:7,s=string:x,t=string:true},"
       "2={b=string:,d=number:1000000,dup=number:1,i=string:3,n=string:12.5,s=string:,"
       "t=string:0001-01-01 00:00:00 +0000 UTC},3={i=number:9},4={}}"},
  };
  for (const auto& c : cases) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ListCursor cursor(names, rows);
    lTableFromRows(L, cursor, c.push);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(describe(L), c.expected);
    lua_close(L);
  }
}

TEST(LTableFromRows, NoRowsGiveAnEmptyTable) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ListCursor cursor({"a"}, {});
  lTableFromRows(L, cursor);
  EXPECT_EQ(describe(L), "{}");
  lua_close(L);
}

}  // namespace
}  // namespace brevant
