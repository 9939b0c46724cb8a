/*
 * Checks that a path's spelling alone picks its handler: the case-sensitive extension and, for
 * .exe, a cgi-bin folder above it. The choice does no cleaning of its own, so a raw path has to
 * pass through cleanRequestPath first.
 */
#include <gtest/gtest.h>

#include "base/path.h"
#include "handlers/router.h"

namespace brevant {
namespace {

TEST(ChooseRoute, FirstMatchingRuleWins) {
  // Scripts keep their own routes inside cgi-bin, except .lua, which is served there as a plain
  // file. A trailing slash hides the extension, so "/x.lsp/" is a file path.
  const std::pair<const char*, Route> cases[] = {
      {"/cgi-bin/tool.exe", Route::CGI},
      {"/book/cgi-bin/tool.exe", Route::CGI},
      {"/folx/a/cgi-bin/b/c.exe", Route::CGI},
      {"/cgi-bin.exe", Route::File},
      {"/cgi-bin/TOOL.EXE", Route::File},
      {"/CGI-BIN/tool.exe", Route::File},
      {"/tool.exe", Route::File},
      {"/cgi-bin/page.lsp", Route::ServerPage},
      {"/cgi-bin/script.lua", Route::File},
      {"/cgi-bin/notes.md", Route::Markdown},
      {"/page.lsp", Route::ServerPage},
      {"/script.lua", Route::LuaScript},
      {"/notes.md", Route::Markdown},
      {"/index.LSP", Route::File},
      {"/README.MD", Route::File},
      {"/.md", Route::Markdown},
      {"/md", Route::File},
      {"/lsp", Route::File},
      {"/", Route::File},
      {"/dir/", Route::File},
      {"/x.lsp/", Route::File},
      {"/cgi-bin/", Route::File},
  };
  for (const auto& [path, route] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(chooseRoute(path), route);
  }
}

TEST(ChooseRoute, CleaningHappensBeforeTheChoice) {
  // Cleans to "/tool.exe", which has left cgi-bin and so must not run as a program.
  EXPECT_EQ(chooseRoute(cleanRequestPath("/cgi-bin/../tool.exe")), Route::File);
  EXPECT_EQ(cleanRequestPath("/x/../cgi-bin/run.exe"), "/cgi-bin/run.exe");
  EXPECT_EQ(chooseRoute(cleanRequestPath("/x/../cgi-bin/run.exe")), Route::CGI);
  EXPECT_EQ(chooseRoute(cleanRequestPath("/cgi-bin//x.exe")), Route::CGI);
}

}  // namespace
}  // namespace brevant
