// Escaping of document text for the converted HTML: element text, attribute values and link targets.
// Pure functions, safe from any thread; used by the Markdown renderer.
#pragma once

#include <string>
#include <string_view>

namespace brevant::markdown {

// Appends `text` with "&", "<", ">" and '"' written as entities, so that it is safe as element text
// and as a double-quoted attribute value.
void appendEscapedHtml(std::string& out, std::string_view text);

// Appends a link target for an href or src attribute: bytes that are safe in a URL are kept
// (including "%" escapes already present), "&" and "'" become entities and every other byte is
// percent-encoded.
void appendEscapedHref(std::string& out, std::string_view url);

}  // namespace brevant::markdown
