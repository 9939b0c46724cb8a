// "~~" strikethrough as a cmark-gfm syntax extension of our own, in place of the built-in one.
//
// The built-in extension finds itself again, when pairing delimiters, through its special character
// "~", which cmark-gfm adds to and removes from a process-wide table around every parse; concurrent
// parses would switch "~" off for each other. This extension pushes its delimiters under the byte 0,
// which never occurs in parsed text (the parser turns NUL into U+FFFD), and lists only that byte, so
// the add and remove of every parse touch a table entry that no parse reads. "~" itself is kept in the
// table for good by the set-up (cmark_setup.h).
//
// Strikethrough nodes get the type the extensions library registered for its own, so that table
// cells accept them. Created once by the set-up; read-only afterwards.
#pragma once

#include <cmark-gfm-extension_api.h>

namespace brevant::markdown {

// `nodeType` is the node type to give struck-through text.
cmark_syntax_extension* createStrikethroughExtension(cmark_node_type nodeType);

}  // namespace brevant::markdown
