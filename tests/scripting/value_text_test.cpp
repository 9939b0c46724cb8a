// Value texts as print, io.write and tostring give them.
#include <gtest/gtest.h>

#include <regex>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

struct TextCase {
  const char* expression;
  const char* text;
};

TEST(ValueText, PrintTostringAndIoWriteAgree) {
  // The number rows pin where the exponent form begins. -2^63 fits a signed 64-bit integer and is
  // written in full, while 2^63 is one past that range and is not. Fractions change form between
  // 123456.5 and 1234567.5, and between 0.0001 and 0.00001. 2^53 + 1 shows 9007199254740992
  // because a double cannot hold the odd value.
  const TextCase cases[] = {
      {"nil", "nil"},
      {"true", "true"},
      {"false", "false"},
      {"1", "1"},
      {"0.1", "0.1"},
      {"10/2", "5"},
      {"2^70", "1.1805916207174113e+21"},
      {"2^63", "9.223372036854776e+18"},
      {"-2^63", "-9223372036854775808"},
      {"2^53 + 1", "9007199254740992"},
      {"-0.0", "0"},
      {"1/3", "0.3333333333333333"},
      {"123456.5", "123456.5"},
      {"1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e15", "1000000000000000"},
      {"1e20", "1e+20"},
      {"-1e19", "-1e+19"},
      {"1e300", "1e+300"},
      {"1/0", "+Inf"},
      {"-1/0", "-Inf"},
      {"0/0", "NaN"},
      {"'x\\ty'", "x\ty"},
      {"setmetatable({}, {__tostring = function() return 'custom' end})", "custom"},
      {"setmetatable({}, {__tostring = function() return 42 end})", "42"},
  };
  ScriptSite site;
  for (const TextCase& c : cases) {
    std::string script = std::string("local v = ") + c.expression +
                         "\nprint(v) io.write('|', v, '|') print(tostring(v))";
    Reply reply = site.run(script);
    std::string expected = c.text;
    EXPECT_EQ(reply.body, expected + "|" + expected + "|" + expected) << c.expression;
  }
}

// Addresses vary from run to run, so a pattern has to match the whole body. The last table has a
// __tostring that is not a function, and it is shown like a table without one.
TEST(ValueText, ReferenceValuesShowTheirKindAndAddress) {
  ScriptSite site;
  Reply reply = site.run(
      "print({}, ' ', print, ' ', coroutine.create(function() end), ' ', channel.make(), ' ', "
      "newproxy(), ' ', setmetatable({}, {__tostring = 5}))");
  std::regex shape(
      "table: 0x[0-9a-f]+ function: 0x[0-9a-f]+ thread: 0x[0-9a-f]+ channel: 0x[0-9a-f]+ "
      "userdata: 0x[0-9a-f]+ table: 0x[0-9a-f]+");
  EXPECT_TRUE(std::regex_match(reply.body, shape)) << reply.body;
}

TEST(ValueText, TypeAndTostringKnowChannels) {
  ScriptSite site;
  Reply reply = site.run(
      "local c = channel.make() print(type(c), ' ', type(newproxy()), ' ', type(nil), ' ', "
      "tostring(c):match('^channel: 0x') ~= nil)");
  EXPECT_EQ(reply.body, "channel userdata nil true");
}

// Printing the result would show 7 either way; asking for its type proves that the number is not
// turned into a string on return.
TEST(ValueText, TostringReturnsTheMetamethodResultUnchanged) {
  ScriptSite site;
  Reply reply = site.run("local t = setmetatable({}, {__tostring = function() return 7 end}) print(type(tostring(t)))");
  EXPECT_EQ(reply.body, "number");
}

TEST(ValueText, StringsKeepEveryByte) {
  ScriptSite site;
  // The length 4 is spelled out because a std::string built from the bare literal would end at the
  // NUL, after one byte.
  EXPECT_EQ(site.run("io.write('a\\0b', 'c')").body, std::string("a\0bc", 4));
}

TEST(ValueText, MissingArgumentsOfTostringAndTypeAreErrors) {
  ScriptSite site;
  EXPECT_EQ(site.run("print(select(2, pcall(function() return tostring() end)))").body,
            site.base() + "/t.lua:1: bad argument #1 to tostring (value expected)");
  // Called by a host function, the function has no name of its own.
  EXPECT_EQ(site.run("print(select(2, pcall(type)))").body,
            site.base() + "/t.lua:1: bad argument #1 to (anonymous) (value expected)");
}

// The interpreter keeps one constant for 0 and -0 in each compiled function, so a chunk that folds
// -0.0 into a constant before it meets the constant 0 would divide by -0. Every way of compiling code
// keeps the two apart, and -0.0 itself stays a negative zero.
TEST(ValueText, ZeroConstantsKeepTheirSign) {
  struct Case {
    const char* name;
    const char* script;
    const char* output;
  };
  // The sign of a zero shows only through division: z prints as 0, yet 1/z is -Inf. Powers group
  // to the right, so 2^0^3 is 2^(0^3), which is 1. In the row with a statement after a zero, the
  // next line opens with a parenthesis. After a plain number that starts a new statement, but
  // after a name or a bracketed expression Lua would take it for a call.
  const Case cases[] = {
      {"after -0.0", "local z = -0.0\nio.write(tostring(1/0), ' ', 7/0, ' ', -7/0)", "+Inf +Inf -Inf"},
      {"print after -0.0", "local z = -0.0\nprint(7/0)", "+Inf"},
      {"after a product", "local z = 0 * -1\nio.write(1/0)", "+Inf"},
      {"negative zero stays negative", "local z = -0.0\nio.write(1/z, ' ', 1/0, ' ', z)", "-Inf +Inf 0"},
      {"in a nested function", "local function f()\n  local z = -0.0\n  return 1/0\nend\nio.write(f())", "+Inf"},
      {"zero in a variable", "local z = -0.0\nlocal n = 0\nio.write(n == 0 and 'eq' or 'ne', ' ', 1/n)", "eq +Inf"},
      {"other spellings of zero", "local z = -0.0\nio.write(1/0x0, ' ', 1/0.0, ' ', 1/00, ' ', 1/.0, ' ', 1/0e5)",
       "+Inf +Inf +Inf +Inf +Inf"},
      {"powers", "local z = -0.0\nio.write(0^2, ' ', 2^0, ' ', -0^2 == 0 and 'zero' or 'x', ' ', 2^0^3)", "0 1 zero 1"},
      {"statement after a zero", "local z = -0.0\nlocal a = 0\n(function() io.write(1/a) end)()", "+Inf"},
      {"zeros in strings and comments", "local z = -0.0 -- 0\nio.write('0', [[0]], 1/0)", "00+Inf"},
      {"loadstring", "io.write(loadstring('local z = -0.0 return 1/0')())", "+Inf"},
      {"load", "local done = false\n"
               "io.write(load(function() if done then return nil end done = true return 'local z = -0.0 return 1/0' end)())",
       "+Inf"},
      {"included file", "include('negzero.lua')", "+Inf"},
      {"loadfile", "io.write(loadfile(string.gsub(debug.getinfo(1).source, 't.lua$', 'negzero.lua'):sub(2))())", "+Inf"},
  };
  ScriptSite site;
  // The file writes its quotient itself, so the include and loadfile rows both get their +Inf from
  // here. The loadfile row also hands the file's return value to io.write, so that value must add
  // no text.
  site.write("negzero.lua", "local z = -0.0\nio.write(1/0)\nreturn ''");
  for (const Case& c : cases) {
    EXPECT_EQ(site.run(c.script).body, c.output) << c.name;
  }
  // Print in an .lsp page ends its output with a newline, which the .lua runs above do not have.
  EXPECT_EQ(site.page("<?lua local z = -0.0 print(1/0) ?>").body, "+Inf\n");
}

}  // namespace
}  // namespace scripting_tests
