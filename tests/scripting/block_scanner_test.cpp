// Finding the <?lua ... ?> blocks of a server page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/block_scanner.h"

namespace scripting_tests {
namespace {

struct ScanCase {
  const char* page;
  std::vector<std::string> codes;  // the code of every block found, in order
};

TEST(BlockScanner, FindsBlocksLeftmostFirst) {
  // A block closes at the first '?' followed by optional whitespace and '>', even inside a Lua
  // string. Whitespace after the opening tag is dropped, but \v does not count as such and stays
  // in the code. Thus "<?lua x ? \n\t >" gives "x ", and a block that never closes gives nothing.
  const ScanCase cases[] = {
      {"no blocks here", {}},
      {"A<?lua print(1) ?>B<?lua print(2) ?>C", {"print(1) ", "print(2) "}},
      {"<?lua?>", {""}},
      {"<?lua \t\r\n\f ?>", {""}},
      {"<?luaprint(1)?>", {"print(1)"}},
      {"<?lua x ? \n\t >", {"x "}},
      {"<?lua a ?? b ?>", {"a ?? b "}},
      {"<?lua a ?x> b ?>", {"a ?x> b "}},
      {"<?lua s = '?>' ?>", {"s = '"}},
      {"<?LUA x ?>", {}},
      {"<? lua x ?>", {}},
      {"<?lua never closed", {}},
      {"<?lua a ?> <?lua b", {"a "}},
      {"<?lua <?lua x ?> ?>", {"<?lua x "}},
      {"<?lua\v x ?>", {"\v x "}},
      {"<?lua a ?><?lua b ?>", {"a ", "b "}},
      {"<?lua a ?\r\n>tail", {"a "}},
  };
  for (const ScanCase& c : cases) {
    std::string_view page = c.page;
    std::vector<brevant::scripting::PageBlock> blocks = brevant::scripting::findPageBlocks(page);
    std::vector<std::string> codes;
    for (const auto& block : blocks) {
      codes.emplace_back(page.substr(block.codeStart, block.codeEnd - block.codeStart));
      // A block runs from its '<' to one past its '>', so the text outside the blocks can be cut
      // out with start and end directly.
      EXPECT_EQ(page.substr(block.start, 5), "<?lua") << c.page;
      EXPECT_EQ(page[block.end - 1], '>') << c.page;
    }
    EXPECT_EQ(codes, c.codes) << c.page;
  }
}

TEST(BlockScanner, WhitespaceRunsAfterQuestionMarksStayLinear) {
  std::string page = "<?lua ";
  // Each "? x" looks like a closing mark until the x. The one real end lies at 6 + 60000 + 2 =
  // 60008.
  for (int i = 0; i < 20000; ++i) page += "? x";
  page += "?>";
  auto blocks = brevant::scripting::findPageBlocks(page);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].end, page.size());
}

}  // namespace
}  // namespace scripting_tests
