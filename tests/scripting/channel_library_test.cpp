// The channel library as one script sees it.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace scripting_tests {
namespace {

// One script and the exact response expected of it. Printed values run together with no tab or
// newline, so two prints of (true, 1) and (true, "two") read "true1truetwo". An empty body stands
// for a script that must fail as a whole.
struct ChannelCase {
  const char* script;
  const char* body;  // $P stands for the script path
};

std::string withPath(std::string text, const std::string& path) {
  // The search goes on behind the inserted path, so a path that itself held "$P" would not be
  // expanded again and the loop ends. With the path /a/t.lua, "false$P:1: x" becomes
  // "false/a/t.lua:1: x".
  for (size_t at = text.find("$P"); at != std::string::npos; at = text.find("$P", at + path.size())) {
    text.replace(at, 2, path);
  }
  return text;
}

TEST(Channels, SendReceiveCloseAndSelect) {
  // receive gives the ok flag first and then the value, while select gives the case's position,
  // the value and then the flag. So "got true5 15true" is the handler's "got true5 " followed by
  // 1, 5 and true. A closed channel still hands out what it buffered before it reports false and
  // nil.
  const ChannelCase cases[] = {
      {"local c = channel.make(2) c:send(1) c:send('two') print(c:receive()) print(c:receive())", "true1truetwo"},
      {"local c = channel.make(1) local t = {} c:send(t) local ok, v = c:receive() print(ok, v == t)", "truetrue"},
      {"local c = channel.make(1) c:send(nil) print(c:receive())", "truenil"},
      {"local c = channel.make(1) c:send(channel.make()) print(type(select(2, c:receive())))", "channel"},
      {"local c = channel.make(3) c:send(1) c:close() print(c:receive()) print(c:receive()) print(c:receive())",
       "true1falsenilfalsenil"},
      {"local c = channel.make(1) print(channel.select({'|<-', c}, {'default', function() io.write('d ') end}))",
       "d 2nilfalse"},
      {"local c = channel.make(1) c:send(5)\n"
       "print(channel.select({'|<-', c, function(ok, v) io.write('got ', tostring(ok), v, ' ') end}))",
       "got true5 15true"},
      {"local c = channel.make(1)\n"
       "print(channel.select({'<-|', c, 'x', function(v) io.write('sent ', v, ' ') end})) print(c:receive())",
       "sent x 1nilfalsetruex"},
      {"local c = channel.make(1) c:close() print(channel.select({'|<-', c}))", "1nilfalse"},
      {"print(pcall(channel.make, -1))", "falsemakechan: size out of range"},
      {"local c = channel.make() print(pcall(c.receive, c))",
       "false$P:1: channel receive would wait forever: the channel is empty and nothing else can send"},
      {"local c = channel.make() print(pcall(c.send, c, 1))",
       "false$P:1: channel send would wait forever: the channel is full and nothing else can receive"},
      {"local c = channel.make(1) c:close() print(pcall(c.send, c, 1))", "falsesend on closed channel"},
      {"local c = channel.make(1) c:close() print(pcall(c.close, c))", "falseclose of closed channel"},
      {"local c = channel.make(1) c:send(1) c:close() print(pcall(channel.select, {'<-|', c, 2}))",
       "falsesend on closed channel"},
      {"print(pcall(channel.select))",
       "false$P:1: channel select would wait forever: no case is ready and nothing else can make one ready"},
      {"local c = channel.make(1)\nc:send(print)", ""},
      {"local c = channel.make(1) print(select(2, pcall(function() c:send(setmetatable({}, {})) end)))",
       "$P:1: bad argument #2 to send (can not send a function, userdata, thread or table that has a metatable)"},
      {"print(select(2, pcall(function() channel.make():receive() end)))",
       "$P:1: channel receive would wait forever: the channel is empty and nothing else can send"},
      {"print(select(2, pcall(function() local c = channel.make() c.receive({}) end)))",
       "$P:1: bad argument #1 to receive (channel expected, got table)"},
      {"print(select(2, pcall(function() channel.select({'|<-'}) end)))",
       "$P:1: bad argument #1 to select (invalid select case)"},
      {"print(select(2, pcall(function() channel.select({'sideways', 1}) end)))",
       "$P:1: bad argument #1 to select (invalid channel direction:sideways)"},
      {"print(select(2, pcall(function() channel.select(1) end)))",
       "$P:1: bad argument #1 to select (table expected, got number)"},
      {"print(select(2, pcall(function() channel.make('x') end)))",
       "$P:1: bad argument #1 to make (number expected, got string)"},
  };
  ScriptSite site;
  // Error positions carry the full path of the script that ran, which is known only once the site
  // exists; hence the placeholder in the table.
  const std::string path = site.base() + "/t.lua";
  for (const ChannelCase& c : cases) {
    Reply reply = site.run(c.script);
    // The comparison needs a std::string, since body is a bare pointer. Here the error is raised
    // outside any pcall, so only the status is checked and the error text is left open.
    if (std::string(c.body).empty()) {
      EXPECT_EQ(reply.status, 500) << c.script;
      continue;
    }
    EXPECT_EQ(reply.body, withPath(c.body, path)) << c.script;
  }
}

// Each channel holds 100 values and only 100 selects follow, so before every select at least one
// value is left on either side and both cases are ready. With an even random choice, one side
// would be missed with a chance of 2^-99, so a fixed preference shows up as "one".
TEST(Channels, SelectChoosesAmongReadyCases) {
  ScriptSite site;
  // The capacity of 100 lets all sends finish before anything receives; with a smaller buffer the
  // filling loop would stop with the "would wait forever" error.
  Reply reply = site.run(
      "local a, b = channel.make(100), channel.make(100)\n"
      "for i = 1, 100 do a:send(i) b:send(i) end\n"
      "local seen = {0, 0}\n"
      "for i = 1, 100 do local n = channel.select({'|<-', a}, {'|<-', b}) seen[n] = seen[n] + 1 end\n"
      "io.write(seen[1] > 0 and seen[2] > 0 and seen[1] + seen[2] == 100 and 'both' or 'one')");
  EXPECT_EQ(reply.body, "both");
}

}  // namespace
}  // namespace scripting_tests
