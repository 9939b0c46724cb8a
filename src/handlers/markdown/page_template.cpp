/*
 * Builds the page by joining four constant pieces with three caller values in document order. The
 * constants are cut exactly where a value goes in, so each one opens or closes tags for its
 * neighbours and none is valid HTML alone.
 */
#include "handlers/markdown/page_template.h"

namespace brevant {

namespace {

constexpr std::string_view kBeforeTitle =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "    <meta charset=\"utf-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "    <title>";

// Starts with the title's suffix and closing tag, so it has to follow the title directly.
constexpr std::string_view kBeforeBody =
    " - Velantra</title>\n"
    "    <style>\n"
    "        body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, sans-serif; "
    "line-height: 1.6; max-width: 900px; margin: 0 auto; padding: 20px; color: #333; background: #fff; }\n"
    "        h1, h2, h3 { color: #2c3e50; }\n"
    "        h1 { border-bottom: 2px solid #3498db; padding-bottom: 10px; }\n"
    "        h2 { border-bottom: 1px solid #eaecef; padding-bottom: 5px; }\n"
    "        pre { background: #f6f8fa; padding: 16px; border-radius: 6px; overflow-x: auto; "
    "border: 1px solid #e1e4e8; }\n"
    "        code { font-family: \"SF Mono\", Monaco, Consolas, monospace; font-size: 0.9em; "
    "background: #f6f8fa; padding: 0.2em 0.4em; border-radius: 3px; }\n"
    "        blockquote { border-left: 4px solid #dfe2e5; margin: 0; padding: 0 1em; color: #6a737d; }\n"
    "        table { border-collapse: collapse; width: 100%; margin: 1em 0; }\n"
    "        th, td { border: 1px solid #dfe2e5; padding: 8px 13px; }\n"
    "        th { background: #f6f8fa; }\n"
    "        img { max-width: 100%; }\n"
    "        .footer { margin-top: 40px; padding-top: 20px; border-top: 1px solid #eaecef; color: #6a737d; "
    "font-size: 0.9em; text-align: center; }\n"
    "    </style>\n"
    "</head>\n"
    "<body>\n";

constexpr std::string_view kBeforeFileName =
    "\n"
    "    <div class=\"footer\">\n"
    "        <p>Velantra - Markdown: ";

// Closes the paragraph and div left open by kBeforeFileName, then the body and document.
constexpr std::string_view kAfterFileName =
    "</p>\n"
    "    </div>\n"
    "</body>\n"
    "</html>";

}  // namespace

std::string markdownPage(std::string_view title, std::string_view html, std::string_view fileName) {
  std::string page;
  // The sum covers all seven pieces, so the appends below never reallocate; a piece added there
  // belongs in this sum too.
  page.reserve(kBeforeTitle.size() + title.size() + kBeforeBody.size() + html.size() + kBeforeFileName.size() +
               fileName.size() + kAfterFileName.size());
  page.append(kBeforeTitle);
  page.append(title);
  page.append(kBeforeBody);
  page.append(html);
  page.append(kBeforeFileName);
  page.append(fileName);
  page.append(kAfterFileName);
  return page;
}

}  // namespace brevant
