// Lists that must not start where the parser started them. Our Markdown wants an empty line before a
// list: a line such as "- x" or "1. x" right after a line of a paragraph goes on that paragraph as
// text. cmark-gfm lets such a line interrupt the paragraph and has no option against it, so the
// converter finds the lists it started there (scanBlocks, block_scan.h), writes a backslash before
// their markers, which keeps each marker as its own character, and parses the text again. Lists
// inside list items still nest: only a list outside any item is taken back.
//
// Pure functions over one conversion's tree and text, on its thread.
#pragma once

#include <cmark-gfm.h>

#include <string>
#include <string_view>
#include <vector>

namespace brevant::markdown {

// Whether `list` starts on the line right after a paragraph that is its previous sibling, outside any
// list item: the lists scanBlocks collects.
bool followsParagraphLine(cmark_node* list);

// The offsets in `document` (the text that `lists` were parsed from) where a backslash turns a list
// marker into text: the markers of every item of each list for as long as its lines go on the
// paragraph before it, nested lists of those items included. The first item whose lines hold
// another block ends the run after its own marker; the parser places that block on the next parse.
std::vector<size_t> markersToKeepAsText(const std::vector<cmark_node*>& lists, std::string_view document);

// `document` with a backslash before each of `offsets` (ascending, as markersToKeepAsText gives them).
std::string withBackslashesAt(std::string_view document, const std::vector<size_t>& offsets);

}  // namespace brevant::markdown
