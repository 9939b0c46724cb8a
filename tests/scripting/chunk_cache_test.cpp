// Compiled chunks reused across requests: a changed text is compiled again, and a reused chunk
// behaves like a freshly compiled one, error positions included.
#include <gtest/gtest.h>

#include "script_fixture.h"
#include "scripting/chunk_cache.h"

namespace scripting_tests {
namespace {

TEST(ChunkCache, ChangedScriptIsCompiledAgain) {
  brevant::scripting::clearChunkCache();
  ScriptSite site;
  EXPECT_EQ(site.run("io.write('one')").body, "one");
  EXPECT_EQ(site.run("io.write('one')").body, "one");
  // Same length, other text; then a longer one.
  EXPECT_EQ(site.run("io.write('two')").body, "two");
  EXPECT_EQ(site.run("io.write('three')").body, "three");
}

TEST(ChunkCache, ReusedChunkReportsTheSameErrors) {
  brevant::scripting::clearChunkCache();
  ScriptSite site;
  const std::string script = "local x = 1\nlocal function f() error('boom') end\nf()\n";
  Reply first = site.run(script);
  Reply second = site.run(script);
  EXPECT_NE(first.body.find("t.lua:2: boom"), std::string::npos) << first.body;
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.status, first.status);
}

TEST(ChunkCache, PageBlocksWithTheSameTextShareNothingButCode) {
  brevant::scripting::clearChunkCache();
  ScriptSite site;
  // The same block text twice in one page, and globals that each run starts without.
  const std::string page = "<?lua n = (n or 0) + 1 print(n) ?>|<?lua n = (n or 0) + 1 print(n) ?>";
  EXPECT_EQ(site.page(page).body, "1\n|2\n");
  EXPECT_EQ(site.page(page).body, "1\n|2\n");
}

TEST(ChunkCache, SyntaxErrorsAreNotKept) {
  brevant::scripting::clearChunkCache();
  ScriptSite site;
  Reply broken = site.run("io.write(");
  EXPECT_EQ(site.run("io.write(").body, broken.body);
  EXPECT_EQ(site.run("io.write('fixed')").body, "fixed");
}

}  // namespace
}  // namespace scripting_tests
