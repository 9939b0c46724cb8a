// The Markdown converter of the Markdown pages: a document in, an HTML fragment out, with the fixed
// settings of this server (tables, fenced code, autolinks, "~~" strikethrough, footnotes, heading ids,
// backslash line breaks, definition lists, math, no intra-word emphasis; typographic punctuation,
// fractions and LaTeX-style dashes; target="_blank" on links that leave the site; raw HTML kept).
//
// Safe to call from any number of threads at once: each call parses with its own parser and tree
// (see cmark_setup.h for the one process-wide table and how it is kept constant).
#pragma once

#include <string>
#include <string_view>

namespace brevant::markdown {

// Converts `document`. Any bytes are accepted: NUL bytes become U+FFFD, other bytes (invalid UTF-8
// included) pass through as they are. Never fails.
std::string markdownToHtml(std::string_view document);

// Documents longer than this are not parsed as Markdown (the parser cannot hold text beyond about
// 1 GiB and aborts the process instead); they are shown as preformatted text.
inline constexpr size_t kMaxMarkdownBytes = 256u << 20;

}  // namespace brevant::markdown
