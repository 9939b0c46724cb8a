// Heading ids of a converted document: the id written as "{#id}" at the end of a heading, or one made
// from the heading's text, unique within the page.
//
// HeadingIds belongs to one conversion on one thread; headings are handed to it in document order.
#pragma once

#include <cmark-gfm.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brevant::markdown {

// An id made from heading text: letters and digits (any script) lower-cased, every run of other
// characters between them written as one "-"; "empty" when the text has no letter or digit.
std::string headingIdFromText(std::string_view text);

// The id a heading asks for with a trailing "{#id}" in its last text, which is removed from the
// heading (with the blanks before it; the text node stays, emptied at worst). Empty when the heading has none, or when "{#" ... "}" is not
// at its end. Only headings written with "#" markers carry such ids.
std::string takeExplicitHeadingId(cmark_node* heading);

// The plain text of a heading (text, code and math as written; line breaks as spaces).
std::string headingText(cmark_node* heading);

class HeadingIds {
 public:
  // The id for the next heading: `explicitId` when not empty, else one made from `text`; either way
  // changed when needed so that no two headings of the page share an id.
  std::string next(std::string_view explicitId, std::string_view text);

 private:
  std::string uniqueAutomatic(std::string base);
  std::string uniqueInPage(std::string id);

  std::unordered_set<std::string> automaticTaken_;
  std::unordered_map<std::string, int> nextSuffix_;  // base -> suffix its search stopped at
  std::unordered_map<std::string, int> pageTaken_;   // id -> highest suffix handed out for it
};

}  // namespace brevant::markdown
