// The process-wide cmark-gfm set-up shared by every Markdown conversion, and the parser factory.
//
// cmark-gfm keeps the characters that start an extension's inline syntax ("~", "|", "$", the autolink
// triggers) in a process-wide table; every parse adds its extensions' characters before its inline
// pass and removes them after it, so two parses on different threads would switch each other's syntax
// off in mid-parse. The set-up writes all those characters into the table once and empties the
// extensions' own lists, so a parse no longer writes the table. Strikethrough, which the parser must
// find again through its list, is our own extension listing only the byte 0 (strikethrough_syntax.h).
// Concurrent parses then only read the table, and nothing is locked.
//
// cmarkSyntax() may be called from any thread; the first call does the set-up (under a static
// initialiser's lock). Parsers from newMarkdownParser() belong to the calling thread's conversion, and
// so does the tree finishParse() returns.
#pragma once

#include <cmark-gfm-extension_api.h>

namespace brevant::markdown {

struct CmarkSyntax {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
  cmark_syntax_extension* autolink = nullptr;
  cmark_syntax_extension* inlineMath = nullptr;
  cmark_syntax_extension* blockMath = nullptr;
  // Not attached to parsers: the extension of the marker node finishParse() adds (see there).
  cmark_syntax_extension* footnoteHandover = nullptr;
  // Node types of the built-in extensions, as the renderer meets them.
  cmark_node_type tableType = CMARK_NODE_NONE;
  cmark_node_type tableRowType = CMARK_NODE_NONE;
  cmark_node_type tableCellType = CMARK_NODE_NONE;
  cmark_node_type strikethroughType = CMARK_NODE_NONE;
};

// The extensions, registered and made safe for concurrent parsing on first use.
const CmarkSyntax& cmarkSyntax();

// A new parser with the conversion's options and every extension attached, allocating from `mem`
// (which also frees it, with cmark_parser_free or by going away as a whole). `footnotes` switches the
// footnote syntax on; it costs two more walks over the finished tree, so a document that has no "[^"
// anywhere (and so no footnote) is parsed without it.
cmark_parser* newMarkdownParser(cmark_mem* mem, bool footnotes);

// Ends the parse of a document fed whole to `parser` and returns its tree.
//
// With `takeOverFootnotes` (for a parser made with footnotes on), cmark-gfm's own footnote pass is
// switched off: it walks the whole finished tree twice, which costs about a fifth of the parse, only to
// number the references and move the definitions to the end. A marker node appended to the document
// learns, through its extension's "contains inlines" question, that the inline pass has reached the end
// of the tree, and clears the footnote option before the library looks at it again; the marker is gone
// from the returned tree. References are then left as the parser made them and definitions stay where
// they were written, for Footnotes (footnotes.h) to resolve. `footnotesLeftToUs` tells whether that
// happened; when it is false the library did its own pass as usual.
cmark_node* finishParse(cmark_parser* parser, bool takeOverFootnotes, bool& footnotesLeftToUs);

}  // namespace brevant::markdown
