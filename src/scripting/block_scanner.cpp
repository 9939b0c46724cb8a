#include "scripting/block_scanner.h"

namespace brevant::scripting {
namespace {

bool isPageSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isPageSpace(text[pos])) ++pos;
  return pos;
}

}  // namespace

std::vector<PageBlock> findPageBlocks(std::string_view page) {
  constexpr std::string_view kOpen = "<?lua";
  std::vector<PageBlock> blocks;
  size_t from = 0;
  while (true) {
    size_t open = page.find(kOpen, from);
    if (open == std::string_view::npos) break;
    // Whitespace after the opening is taken greedily: any closing lies beyond it anyway, since it
    // begins with "?".
    size_t codeStart = skipSpace(page, open + kOpen.size());
    size_t question = codeStart;
    bool closed = false;
    while ((question = page.find('?', question)) != std::string_view::npos) {
      size_t afterSpace = skipSpace(page, question + 1);
      if (afterSpace < page.size() && page[afterSpace] == '>') {
        blocks.push_back(PageBlock{open, afterSpace + 1, codeStart, question});
        from = afterSpace + 1;
        closed = true;
        break;
      }
      ++question;
    }
    // Without a closing after this opening there is none after any later opening either.
    if (!closed) break;
  }
  return blocks;
}

}  // namespace brevant::scripting
