#include "handlers/scripts/server_page.h"

#include "base/log.h"
#include "base/path.h"
#include "handlers/not_found.h"
#include "http/blocking.h"
#include "platform/whole_file.h"
#include "scripting/block_scanner.h"
#include "scripting/chunk_runner.h"
#include "scripting/prepared_state.h"

namespace brevant {
namespace {

void sendPage(http::ResponseWriter& w, std::string_view page) {
  // Once a block wrote directly or committed a status, the headers are fixed and this has no effect.
  w.header().set("Content-Type", "text/html");
  w.write(page);
}

void runBlocks(http::ResponseWriter& w, const std::string& text,
               const std::vector<scripting::PageBlock>& blocks, scripting::ScriptContext& context) {
  scripting::PreparedState state(context);
  std::string failure = state.prepare(/*pagePrint=*/true);
  std::string page;
  page.reserve(text.size());
  std::string blockOutput;
  context.blockBuffer = &blockOutput;
  size_t copied = 0;
  for (const scripting::PageBlock& block : blocks) {
    page.append(text, copied, block.start - copied);
    copied = block.end;
    blockOutput.clear();
    std::string_view code(text.data() + block.codeStart, block.codeEnd - block.codeStart);
    scripting::RunOutcome outcome =
        failure.empty() ? scripting::runSource(state.L(), code, "<string>") : scripting::RunOutcome{false, failure};
    if (outcome.ok) {
      page.append(blockOutput);
    } else {
      page.append("<!-- LSP error: ");
      page.append(outcome.errorText);
      page.append(" -->");
    }
  }
  page.append(text, copied, std::string::npos);
  context.blockBuffer = nullptr;
  sendPage(w, page);
}

}  // namespace

void serveLSP(http::ResponseWriter& w, http::Request& r, const std::string& path, const Config& config) {
  // Most scripts and documents are done in a fraction of a millisecond: they run on the loop's thread,
  // which is relieved only when they wait (the script handlers say so) or run long.
  http::WatchedScope watched;
  logf("[LSP] {}", path);
  std::string text;
  std::string error;
  if (!platform::readWholeFile(platform::FileName::of(joinUnderBase(config.BaseDir, path)), text,
                                error)) {
    pageNotFound(w, r, path, config);
    return;
  }
  std::vector<scripting::PageBlock> blocks = scripting::findPageBlocks(text);
  if (blocks.empty()) {
    sendPage(w, text);
    return;
  }
  scripting::ScriptContext context(w, r, path, config);
  runBlocks(w, text, blocks, context);
}

}  // namespace brevant
