// Server pages: page assembly around the blocks and included files.
#include <gtest/gtest.h>

#include "scripting/script_fixture.h"

namespace scripting_tests {
namespace {

// One page source and the reply expected for it.
struct PageCase {
  const char* name;
  const char* page;
  const char* body;  // "$P" stands for nothing here; "<string>" names the blocks
  int status;
  // Null skips the check of the type.
  const char* contentType;
};

TEST(ServerPages, Assembly) {
  const PageCase cases[] = {
      {"no blocks", "plain <b>text</b>", "plain <b>text</b>", 200, "text/html"},
      {"blocks in place", "A<?lua print(1) ?>B<?lua print(2) ?>C", "A1\nB2\nC", 200, "text/html"},
      {"print without values", "<?lua print() print('a', nil, 2) ?>", "\nanil2\n", 200, "text/html"},
      {"empty blocks", "x<?lua?>y<?lua  ?>z", "xyz", 200, "text/html"},
      {"only blocks that print nothing", "<?lua x = 1 ?>", "", 200, "text/html"},
      {"globals live on, locals do not", "<?lua g = 'G' local l = 'L' ?><?lua print(g, tostring(l)) ?>", "Gnil\n",
       200, "text/html"},
      {"failed block keeps only its comment",
       "a<?lua print('lost') error('bad', 0) ?>b<?lua print('next') ?>",
       "a<!-- LSP error: bad\nstack traceback:\n\t[G]: in function 'error'\n\t<string>:1: in main chunk\n\t[G]: ? -->b"
       "next\n",
       200, "text/html"},
      {"lines count from the line where the code starts", "x\n\n<?lua\n\n  x = 1\n\n error('here') ?>",
       "x\n\n<!-- LSP error: <string>:3: here\nstack traceback:\n\t[G]: in function 'error'\n\t<string>:3: in main "
       "chunk\n\t[G]: ? -->",
       200, "text/html"},
      {"syntax error", "<?lua x = = 1 ?>end",
       "<!-- LSP error: <string> line:1(column:5) near '=':   syntax error\n -->end", 200, "text/html"},
      {"closing inside a string", "<?lua s = '?>' print(s) ?>",
       "<!-- LSP error: <string> at EOF:   unterminated string\n -->' print(s) ?>", 200, "text/html"},
      {"text/html replaces a Content-Type set by a block", "<?lua set_header('Content-Type', 'text/plain') ?>x",
       "x", 200, "text/html"},
      {"direct write goes first and fixes the headers", "<html><?lua io.write('direct') print('p') ?></html>",
       "direct<html>p\n</html>", 200, "text/plain; charset=utf-8"},
      // The type then comes from sniffing the page, which the end-to-end tests see.
      {"status committed by a block", "<html><?lua set_status(404) ?></html>", "<html></html>", 404, nullptr},
  };
  ScriptSite site;
  for (const PageCase& c : cases) {
    Reply reply = site.page(c.page);
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.contentType != nullptr) {
      EXPECT_EQ(reply.contentType, c.contentType) << c.name;
    }
  }
}

// Included files share the globals of the block that includes them, so a value set two levels down
// can be printed by the page.
TEST(ServerPages, IncludedFilesPrintIntoTheBlock) {
  ScriptSite site;
  site.write("app/part.lua", "print('from part') shared = 'S'");
  // The name is given without a folder, yet it reaches app/part.lua beside the page, although
  // inner.lua itself lies in app/sub.
  site.write("app/sub/inner.lua", "include('part.lua')");
  site.write("app/p.lsp", "[<?lua include('sub/inner.lua') print(shared) ?>]");
  EXPECT_EQ(site.serve("/app/p.lsp").body, "[from part\nS\n]");
}

TEST(ServerPages, MissingOrUnreadablePagesGetTheNotFoundPage) {
  ScriptSite site;
  // Writing a file below it makes folder.lsp a directory: the path exists but cannot be read as a
  // page.
  site.write("folder.lsp/x", "");
  EXPECT_EQ(site.serve("/missing.lsp").status, 404);
  EXPECT_EQ(site.serve("/folder.lsp").body, "404 Not Found: /folder.lsp\n");
}

TEST(ServerPages, BinaryPageTextIsSentUnchanged) {
  ScriptSite site;
  // The euro sign is three bytes in UTF-8 and Lua's # counts bytes, hence the 3 in the reply.
  const char text[] = "\x00\xff<?lua print(#'\xe2\x82\xac') ?>\x01";
  // The length is passed because the page starts with a zero byte, at which a plain C string would
  // end. Subtracting 1 drops the literal's own terminator.
  std::string page(text, sizeof text - 1);
  Reply reply = site.page(page);
  EXPECT_EQ(reply.body, std::string("\x00\xff", 2) + "3\n\x01");
}

}  // namespace
}  // namespace scripting_tests
