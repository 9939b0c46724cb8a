// The script side of the Firebird functions that needs no server: globals and aliases, argument
// checks, values that are no handle, and opens that cannot reach a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "scripting/db/firebird_script_run.h"

namespace firebird_testing {
namespace {

// A port on 127.0.0.1 on which nothing listens (bound, then released).
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // In and out: the buffer size goes in, the length of the address comes back. The call is what
  // reveals the port that bind chose.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order; unconverted, 8080 would read as 36895 on a
  // little-endian machine.
  return ntohs(a.sin_port);
}

// The usual test settings with only the host replaced. Each call looks for a port anew, and
// connecting to it is refused at once instead of reaching a real server.
brevant::Config unreachableServer() {
  brevant::Config config = firebirdConfig();
  config.FbHost = "127.0.0.1:" + std::to_string(closedPort());
  return config;
}

// Lua compares functions by identity, so true means one and the same function value under both
// names. The last comparison must be false, or the test would also pass if every name led to a
// single function.
TEST(FirebirdFunctions, GlobalsAndTheirAliasesAreTheSameFunctions) {
  ScriptRun s("", unreachableServer());
  EXPECT_EQ(s.run("return show(firebird_open == fb_open, firebird_exec == fb_exec, firebird_query == fb_query, "
                  "firebird_close == fb_close, type(fb_open), firebird_open == firebird_exec)"),
            "true, true, true, true, \"function\", false");
}

TEST(FirebirdFunctions, ArgumentErrorsNameTheFunctionAsCalled) {
  ScriptRun s("", unreachableServer());
  struct Case {
    std::string code;
    std::string error;
  };
  // The name in the message comes from the call itself: fb_exec stored in field f is reported as
  // "f". The number after "test:" is the line within the chunk, hence 2 where the code starts with
  // another line.
  const Case cases[] = {
      {"firebird_open()", "error: test:1: bad argument #1 to firebird_open (string expected, got nil)"},
      {"fb_open({})", "error: test:1: bad argument #1 to fb_open (string expected, got table)"},
      {"fb_open(true)", "error: test:1: bad argument #1 to fb_open (string expected, got boolean)"},
      {"fb_exec()", "error: test:1: bad argument #1 to fb_exec (userdata expected, got nil)"},
      {"fb_exec({exec = 1}, 'select 1')", "error: test:1: bad argument #1 to fb_exec (userdata expected, got table)"},
      {"local x = 1\nfirebird_query('h', 'x')",
       "error: test:2: bad argument #1 to firebird_query (userdata expected, got string)"},
      {"fb_close(5)", "error: test:1: bad argument #1 to fb_close (userdata expected, got number)"},
      {"local t = {f = fb_exec}\nt.f(nil)", "error: test:2: bad argument #1 to f (userdata expected, got nil)"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.run(c.code), c.error) << c.code;
}

// Both values pass the check for userdata and so get as far as the handle check: io.stdout has a
// metatable of another kind, and newproxy() makes a userdata with none.
TEST(FirebirdFunctions, UserdataThatIsNoHandle) {
  ScriptRun s("", unreachableServer());
  // exec and query stop the script; close leaves the value alone.
  EXPECT_EQ(s.run("fb_exec(io.stdout, 'select 1')"), "error: fb_exec: il valore non è un handle Firebird");
  EXPECT_EQ(s.run("firebird_query(newproxy(), 'select 1')"),
            "error: firebird_query: il valore non è un handle Firebird");
  // select('#') counts results, so n:0 means that close returned nothing at all, not even nil.
  // io.type would say "closed file" if the call had closed the stream.
  EXPECT_EQ(s.run("return show(select('#', fb_close(io.stdout)), select('#', fb_close(newproxy())), io.type(io.stdout))"),
            "n:0, n:0, \"file\"");
}

TEST(FirebirdFunctions, OpenWithoutAReachableServerFails) {
  ScriptRun s("", unreachableServer());
  // Each entry is a Lua expression, so the quotes belong to it. The bare 12 is a number that the
  // open call takes as text: it ends in the ordinary failure pair, not in an argument error.
  // Malformed paths and bad options give the same message as an unreachable server.
  for (const char* path : {"'var/lib/x.fdb'", "'employee'", "12", "'bad%zz'", "'x?wire_crypt=maybe'"}) {
    EXPECT_EQ(s.run(std::string("return show(fb_open(") + path + "))"), "nil, \"connessione Firebird fallita\"")
        << path;
  }
}

}  // namespace
}  // namespace firebird_testing
