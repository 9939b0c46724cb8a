// Definition lists: a term line followed by lines that begin with ": " (a colon and a blank), written
// as <dl>, <dt> and <dd>. cmark-gfm reads them as ordinary paragraphs; this pass rebuilds them as marked
// custom blocks (node_marks.h):
// - "Term\n: definition" inside one paragraph gives a tight definition (no <p> inside the <dd>); a
//   line that does not begin with ": " continues the definition before it; lines before the term stay
//   a paragraph of their own;
// - a paragraph that begins with ": " right after a paragraph (whose last line becomes the term) or
//   after a definition list gives loose definitions (a <p> inside each <dd>);
// - a definition list directly after another joins it.
// Runs on the tree of one conversion, on the converter's thread, before rendering.
#pragma once

#include <cmark-gfm.h>

#include <string_view>
#include <vector>

namespace brevant::markdown {

// True when `text` (a TEXT node right after a line start) opens a definition.
bool startsDefinition(cmark_node* text);

// The numbers (from 1, counted as the block parser counts lines) of the raw document's lines that
// could open a definition: ": " after nothing but indentation and container markers. Only paragraphs
// holding one of them are looked at, and none at all when there is none.
std::vector<int> definitionLineCandidates(std::string_view document);

// True when `paragraph` holds one of `candidateLines` (from definitionLineCandidates) and a line of it
// opens a definition: the paragraphs buildDefinitionLists looks at (found by scanBlocks, block_scan.h).
bool mayHoldDefinitionList(cmark_node* paragraph, const std::vector<int>& candidateLines);

// Rebuilds every one of `paragraphs` (each container's in document order) that forms a definition
// list.
void buildDefinitionLists(const std::vector<cmark_node*>& paragraphs);

}  // namespace brevant::markdown
