#include "handlers/markdown/cmark_setup.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/parser.h>
#include <cmark-gfm/syntax_extension.h>

#include "handlers/markdown/math_syntax.h"
#include "handlers/markdown/strikethrough_syntax.h"

// Node types the extensions library registers; exported by it but not declared in its public header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace brevant::markdown {

namespace {

// Raw HTML and every link scheme kept, footnotes on, and only "~~" strikes through.
constexpr int kParserOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;

void attachAll(cmark_parser* parser, const CmarkSyntax& syntax) {
  for (cmark_syntax_extension* ext :
       {syntax.table, syntax.strikethrough, syntax.autolink, syntax.inlineMath, syntax.blockMath}) {
    cmark_parser_attach_syntax_extension(parser, ext);
  }
}

// Puts every special character into the process-wide table for good ("~" from the built-in
// strikethrough extension, which is attached to this one parser only, so that "~" also counts as an
// emphasis character next to "*" and "_"), then empties the lists of the extensions that do not need
// them, which turns the add/remove of each parse into nothing. Our strikethrough keeps its list: the
// parser finds it again through it, and it names only a byte that never occurs in parsed text.
void pinSpecialCharacters(const CmarkSyntax& syntax) {
  cmark_parser* parser = cmark_parser_new(kParserOptions);
  attachAll(parser, syntax);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("strikethrough"));
  cmark_manage_extensions_special_characters(parser, 1);
  cmark_parser_free(parser);

  cmark_mem* mem = cmark_get_default_mem_allocator();
  for (cmark_syntax_extension* ext : {syntax.table, syntax.autolink, syntax.inlineMath, syntax.blockMath}) {
    cmark_llist* chars = ext->special_inline_chars;
    cmark_syntax_extension_set_special_inline_chars(ext, nullptr);
    cmark_llist_free(mem, chars);
  }
}

// Asked by the inline pass about the marker, the last node it visits: every inline is parsed by now,
// and the footnote option is read once more right after the pass. The marker carries its parser.
int handOverFootnotes(cmark_syntax_extension*, cmark_node* marker) {
  auto* parser = static_cast<cmark_parser*>(cmark_node_get_user_data(marker));
  if (parser != nullptr) parser->options &= ~CMARK_OPT_FOOTNOTES;
  cmark_node_set_user_data(marker, nullptr);
  return 0;
}

cmark_syntax_extension* createFootnoteHandover() {
  cmark_syntax_extension* ext = cmark_syntax_extension_new("footnote_handover");
  cmark_syntax_extension_set_contains_inlines_func(ext, handOverFootnotes);
  return ext;
}

CmarkSyntax setUp() {
  cmark_gfm_core_extensions_ensure_registered();
  CmarkSyntax syntax;
  syntax.table = cmark_find_syntax_extension("table");
  syntax.strikethrough = createStrikethroughExtension(CMARK_NODE_STRIKETHROUGH);
  syntax.autolink = cmark_find_syntax_extension("autolink");
  // Its pass over the finished tree links e-mail addresses at a memory cost of text size times
  // addresses; the renderer links them instead (email_autolinks.h). URLs are matched while parsing.
  syntax.autolink->postprocess_func = nullptr;
  syntax.inlineMath = createInlineMathExtension();
  syntax.blockMath = createBlockMathExtension();
  syntax.footnoteHandover = createFootnoteHandover();
  syntax.tableType = CMARK_NODE_TABLE;
  syntax.tableRowType = CMARK_NODE_TABLE_ROW;
  syntax.tableCellType = CMARK_NODE_TABLE_CELL;
  syntax.strikethroughType = CMARK_NODE_STRIKETHROUGH;
  pinSpecialCharacters(syntax);
  return syntax;
}

}  // namespace

const CmarkSyntax& cmarkSyntax() {
  static const CmarkSyntax syntax = setUp();
  return syntax;
}

cmark_parser* newMarkdownParser(cmark_mem* mem, bool footnotes) {
  const CmarkSyntax& syntax = cmarkSyntax();
  int options = footnotes ? kParserOptions : kParserOptions & ~CMARK_OPT_FOOTNOTES;
  cmark_parser* parser = cmark_parser_new_with_mem(options, mem);
  attachAll(parser, syntax);
  return parser;
}

cmark_node* finishParse(cmark_parser* parser, bool takeOverFootnotes, bool& footnotesLeftToUs) {
  footnotesLeftToUs = false;
  if (!takeOverFootnotes || (parser->options & CMARK_OPT_FOOTNOTES) == 0) return cmark_parser_finish(parser);
  // A last line without its line end would be parsed by cmark_parser_finish after the marker went in;
  // a line feed parses it now, exactly as the finish would.
  if (parser->linebuf.size > 0) cmark_parser_feed(parser, "\n", 1);
  cmark_node* marker = cmark_node_new_with_mem(CMARK_NODE_CUSTOM_BLOCK, parser->mem);
  cmark_node_set_syntax_extension(marker, cmarkSyntax().footnoteHandover);
  cmark_node_set_user_data(marker, parser);
  cmark_node_append_child(parser->root, marker);
  cmark_node* root = cmark_parser_finish(parser);
  footnotesLeftToUs = cmark_node_get_user_data(marker) == nullptr;
  cmark_node_free(marker);
  return root;
}

}  // namespace brevant::markdown
