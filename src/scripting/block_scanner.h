// Finds the Lua blocks of a server page: successive, non-overlapping, leftmost-first matches of
// <\?lua\s*([\s\S]*?)\?\s*> , where \s is space, tab, line feed, carriage return or form feed. A block's
// code starts at the first byte after "<?lua" that is not whitespace and ends before the first "?"
// followed by optional whitespace and ">". Linear in the page size. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace brevant::scripting {

struct PageBlock {
  size_t start;      // offset of "<?lua"
  size_t end;        // offset just after the closing ">"
  size_t codeStart;  // the code is [codeStart, codeEnd)
  size_t codeEnd;
};

std::vector<PageBlock> findPageBlocks(std::string_view page);

}  // namespace brevant::scripting
