#include "handlers/markdown/strikethrough_syntax.h"

#include <cstdint>
#include <string>

#include <cmark-gfm/node.h>

namespace brevant::markdown {

namespace {

// The delimiter byte under which "~~" runs wait on the delimiter stack.
constexpr unsigned char kDelimiterByte = 0;

cmark_node_type strikeType = CMARK_NODE_NONE;

// At "~": a run of exactly two tildes that can open or close becomes a delimiter; any run stays text
// until a matching pair turns it into a strikethrough node.
cmark_node* matchTildes(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char character,
                        cmark_inline_parser* inlines) {
  if (character != '~') return nullptr;
  int leftFlanking = 0, rightFlanking = 0, punctBefore = 0, punctAfter = 0;
  int count = cmark_inline_parser_scan_delimiters(inlines, 100, '~', &leftFlanking, &rightFlanking, &punctBefore,
                                                  &punctAfter);
  cmark_node* text = cmark_node_new_with_mem(CMARK_NODE_TEXT, cmark_node_mem(parent));
  cmark_node_set_literal(text, std::string(static_cast<size_t>(count), '~').c_str());
  if ((leftFlanking || rightFlanking) && count == 2) {
    cmark_inline_parser_push_delimiter(inlines, kDelimiterByte, leftFlanking, rightFlanking, text);
  }
  return text;
}

// A matched pair: the opener's text node becomes the strikethrough node and takes in everything up
// to the closer, which goes away; the delimiters in between are dropped.
delimiter* insertStrikethrough(cmark_syntax_extension* self, cmark_parser*, cmark_inline_parser* inlines,
                               delimiter* opener, delimiter* closer) {
  delimiter* resume = closer->next;
  cmark_node* strike = opener->inl_text;
  if (cmark_node_set_type(strike, strikeType)) {
    cmark_node_set_syntax_extension(strike, self);
    for (cmark_node* node = cmark_node_next(strike); node != nullptr && node != closer->inl_text;) {
      cmark_node* next = cmark_node_next(node);
      cmark_node_append_child(strike, node);
      node = next;
    }
    cmark_node_free(closer->inl_text);
  }
  for (delimiter* d = closer; d != nullptr && d != opener;) {
    delimiter* previous = d->previous;
    cmark_inline_parser_remove_delimiter(inlines, d);
    d = previous;
  }
  cmark_inline_parser_remove_delimiter(inlines, opener);
  return resume;
}

int strikeContainsInlines(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
  return cmark_node_get_type(node) == strikeType && (child & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
}

const char* strikeTypeName(cmark_syntax_extension*, cmark_node*) { return "strikethrough"; }

}  // namespace

cmark_syntax_extension* createStrikethroughExtension(cmark_node_type nodeType) {
  strikeType = nodeType;
  cmark_syntax_extension* ext = cmark_syntax_extension_new("strikethrough_pairs");
  cmark_syntax_extension_set_match_inline_func(ext, matchTildes);
  cmark_syntax_extension_set_inline_from_delim_func(ext, insertStrikethrough);
  cmark_syntax_extension_set_can_contain_func(ext, strikeContainsInlines);
  cmark_syntax_extension_set_get_type_string_func(ext, strikeTypeName);
  cmark_mem* mem = cmark_get_default_mem_allocator();
  cmark_syntax_extension_set_special_inline_chars(
      ext, cmark_llist_append(mem, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(kDelimiterByte))));
  return ext;
}

}  // namespace brevant::markdown
