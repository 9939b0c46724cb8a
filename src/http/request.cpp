/*
 * Gathers form parameters from an url-encoded body and from the query string into one map, parsed
 * on the first call and kept for later ones. Both sources go through parseUrlEncoded, which skips
 * bad pairs and reports the first problem, so usable values survive next to an error. The body is
 * consumed on the way, so form() and a handler's own body reads compete for the same bytes.
 */
#include "http/request.h"

#include <algorithm>
#include <cctype>

#include "http/url_decode.h"

namespace http {

namespace {

// A form body larger than this is refused, whatever the request's own limit.
constexpr size_t kMaxFormBodyBytes = 10 << 20;

// Reads at most `limit` + 1 bytes of `body`, so that an oversized body shows without reading all of it.
std::string readUpTo(BodyReader& body, size_t limit, std::string& out) {
  char buf[16384];
  // A body of exactly `limit` bytes needs one more pass, asking for 1 byte, to see its end; a
  // result of limit + 1 bytes tells the caller it is too large.
  while (out.size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - out.size());
    ReadResult r = body.read(buf, want);
    out.append(buf, r.size);
    if (!r.error.empty()) return r.error;
    if (r.eof) return "";
  }
  return "";
}

// The media type of a Content-Type value: the part before any parameter, trimmed, in lower case.
std::string mediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace

std::string readAll(BodyReader& body, std::string& out) {
  char buf[16384];
  while (true) {
    ReadResult r = body.read(buf, sizeof buf);
    // Appended before the error check, so `out` keeps what arrived before a failure.
    out.append(buf, r.size);
    if (!r.error.empty()) return r.error;
    if (r.eof) return "";
  }
}

// "a=1&b&a=2;x=3&a=4" gives a the values "1" and "4" and b an empty one, and reports the
// semicolon, which drops its whole pair.
FormValues parseUrlEncoded(std::string_view text, std::string* error) {
  FormValues values;
  std::string firstError;
  auto note = [&](std::string message) {
    if (firstError.empty()) firstError = std::move(message);
  };
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      note("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string> key = unescape(rawKey, EscapeMode::queryComponent);
    std::optional<std::string> value = key ? unescape(rawValue, EscapeMode::queryComponent) : std::nullopt;
    if (!key || !value) {
      note("invalid URL escape");
      continue;
    }
    auto it = values.find(*key);
    if (it == values.end()) it = values.emplace(std::move(*key), std::vector<std::string>()).first;
    it->second.push_back(std::move(*value));
  }
  if (error) *error = std::move(firstError);
  return values;
}

const FormValues& Request::form() {
  if (formParsed_) return form_;
  // Set before reading, since the body can be read only once: after a failure, later calls return
  // the same partial result.
  formParsed_ = true;
  if ((method == "POST" || method == "PUT" || method == "PATCH") && body &&
      mediaType(headers.get("Content-Type")) == "application/x-www-form-urlencoded") {
    std::string text;
    std::string readError = readUpTo(*body, kMaxFormBodyBytes, text);
    if (!readError.empty()) {
      formError_ = readError;
    } else if (text.size() > kMaxFormBodyBytes) {
      formError_ = "http: POST too large";
    } else {
      form_ = parseUrlEncoded(text, &formError_);
    }
  }
  std::string queryError;
  FormValues query = parseUrlEncoded(rawQuery, &queryError);
  // A body error takes precedence over a query error, but query values are merged either way.
  if (formError_.empty()) formError_ = queryError;
  for (auto& [name, list] : query) {
    std::vector<std::string>& into = form_[name];
    // Body values come first: body "a=1" with query "a=2" gives "1", "2", so formValue returns
    // "1".
    into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  return form_;
}

std::string Request::formValue(std::string_view name) {
  const FormValues& f = form();
  auto it = f.find(name);
  return it == f.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace http
