// libFuzzer target: the way from a request target or a script-given name to a file-system name. A request
// target is decoded, cleaned and routed, then joined below a base folder the way each handler joins it;
// a script name is joined against a page's folder and below the base folder. Every name must pass the
// file-name gate whole or not at all, and a cleaned request path must stay below the base folder.
// The first input byte picks the case: a request target (even) or a script name (odd).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/path.h"
#include "handlers/cgi/cgi_target.h"
#include "handlers/route.h"
#include "http/url_decode.h"
#include "platform/file_name.h"

namespace {

constexpr std::string_view kBase = "/srv/site";

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// A name the gate lets through is the whole text; a refused one is exactly a text with a NUL (or empty).
void checkGate(const std::string& text) {
  platform::FileName name = platform::FileName::of(text);
  bool hasNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  if (name.ok() == (hasNul || text.empty())) fail("gate decision", text);
  if (name.ok() && std::strlen(name.c_str()) != text.size()) fail("gate cut a name", text);
  if (!name.ok() && *name.c_str() != '\0') fail("refused name reaches the system", text);
}

bool below(std::string_view path, std::string_view base) {
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

void checkRequestTarget(std::string_view target) {
  std::optional<http::RequestTarget> parsed = http::parseRequestTarget(target);
  if (!parsed) return;
  std::string cleaned = brevant::cleanRequestPath(parsed->path);
  if (cleaned.empty() || cleaned.front() != '/') fail("cleaned path not rooted", cleaned);
  if (brevant::cleanRequestPath(cleaned) != cleaned) fail("cleaning not idempotent", cleaned);
  for (std::string_view element : {"/../", "/./", "//"}) {
    if (cleaned.find(element) != std::string::npos) fail("element left in a cleaned path", cleaned);
  }
  (void)brevant::chooseRoute(cleaned);

  std::string joined = brevant::joinUnderBase(kBase, cleaned);
  if (!below(joined, kBase)) fail("file path escapes the base folder", joined);
  checkGate(joined);
  std::string script = brevant::joinUnderBase(kBase, cleaned);
  if (!below(script, kBase)) fail("script path escapes the base folder", script);
  checkGate(script);
  if (auto cgi = brevant::resolveCgiTarget(cleaned, kBase)) {
    if (!below(cgi->programPath, kBase) || !below(cgi->folderRoot, kBase)) fail("program escapes", cgi->programPath);
    checkGate(cgi->programPath);
  }
}

// Script names may climb out of the base folder with ".." (the site owner's code decides): only the
// gate's promise holds for them.
void checkScriptName(std::string_view name) {
  std::string folder = brevant::parentDir(brevant::joinUnderBase(kBase, "/docs/page.lua"));
  checkGate(brevant::joinPath(folder, name));
  checkGate(brevant::joinUnderBase(kBase, name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    checkRequestTarget(input);
  } else {
    checkScriptName(input);
  }
  return 0;
}
