/*
 * Takes one request from document to finished page: read, convert, pick a title, wrap. The page is
 * complete before the first header is set, and an unreadable document leaves early through the
 * not-found answer.
 */
#include "handlers/markdown/markdown_page.h"

#include "base/log.h"
#include "base/path.h"
#include "handlers/markdown/document_file.h"
#include "handlers/markdown/markdown_converter.h"
#include "handlers/markdown/page_template.h"
#include "handlers/not_found.h"
#include "http/blocking.h"

namespace brevant {

void serveMarkdown(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  http::WatchedScope watched;  // a document is converted on the loop's thread unless it runs long
  logf("[MD] {}", path);
  std::optional<std::string> document =
      markdown::readDocumentFile(platform::FileName::of(joinUnderBase(config.BaseDir, path)));
  if (!document) {
    pageNotFound(w, r, path, config);
    return;
  }
  std::string html = markdown::markdownToHtml(*document);
  std::string title = extractTitle(*document);
  std::string_view fileName = baseName(path);
  if (title.empty()) title = fileName;
  std::string page = markdownPage(title, html, fileName);
  // The page holds its own copy of the text, so both buffers are released before the write.
  html = std::string();
  document.reset();

  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(page);
}

}  // namespace brevant
