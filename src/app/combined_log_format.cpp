/*
 * Builds an access log line by appending its fields in order to the caller's string. The request
 * line and the two header values pass through appendEscaped, while the client address and the time
 * text go in as given. Without a parsed request, the raw request line is used and both header
 * fields become "-".
 */
#include "app/combined_log_format.h"

#include <fmt/format.h>

namespace brevant {

namespace {

bool needsEscape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x7F; }

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // start of the run not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned because the value indexes kHex below: a negative char would index before the table.
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needsEscape(c)) continue;
    out.append(text.substr(plain, i - plain));
    // No terminator, hence the explicit size in the append. A quote, 0x22, becomes \x22.
    const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    out.append(escape, sizeof escape);
    plain = i + 1;
  }
  // When the last byte was escaped, plain equals the size and substr gives an empty view.
  out.append(text.substr(plain));
}

// A quoted field: the escaped text, or "-" when there is none.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  if (text.empty()) out.push_back('-');
  else appendEscaped(out, text);
  out.push_back('"');
}

// The view points into the request's own header storage, so it must be used while the request is
// unchanged. A repeated header counts with its first value only.
std::string_view firstHeaderValue(const http::Request* request, std::string_view name) {
  if (request == nullptr) return {};
  const std::vector<std::string>* values = request->headers.values(name);
  return values && !values->empty() ? std::string_view(values->front()) : std::string_view();
}

void appendRequestLine(std::string& out, const http::AnsweredRequest& answered) {
  const http::Request* r = answered.request;
  if (r == nullptr) {
    appendQuoted(out, answered.rawRequestLine);
    return;
  }
  out.push_back('"');
  appendEscaped(out, r->method);
  out.push_back(' ');
  appendEscaped(out, r->target);
  out.append(" HTTP/");
  out.push_back(static_cast<char>('0' + r->versionMajor % 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + r->versionMinor % 10));
  out.push_back('"');
}

}  // namespace

std::string combinedLogTime(std::time_t when) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  long offsetMinutes = local.tm_gmtoff / 60;
  // The sign is taken before the value is made positive, so offsets under an hour keep it: -1800 s
  // gives -30 minutes and "-0030".
  char sign = offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
  return fmt::format("{:02d}/{}/{:04d}:{:02d}:{:02d}:{:02d} {}{:02d}{:02d}", local.tm_mday, kMonths[local.tm_mon % 12],
                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign, offsetMinutes / 60,
                     offsetMinutes % 60);
}

void appendCombinedLogLine(std::string& out, const http::AnsweredRequest& answered, std::string_view time) {
  out.append(answered.clientAddress.empty() ? std::string_view("-") : answered.clientAddress);
  out.append(" - - [");
  out.append(time);
  out.append("] ");
  appendRequestLine(out, answered);
  out.push_back(' ');
  // The remainder keeps the field at three digits, with leading zeros for small values; the fourth
  // character is the separating space.
  const int status = answered.status % 1000;
  const char digits[4] = {static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
                          static_cast<char>('0' + status % 10), ' '};
  out.append(digits, sizeof digits);
  if (answered.bodyBytes > 0) {
    const fmt::format_int bytes(answered.bodyBytes);
    out.append(bytes.data(), bytes.size());
  } else {
    out.push_back('-');
  }
  out.push_back(' ');
  appendQuoted(out, firstHeaderValue(answered.request, "Referer"));
  out.push_back(' ');
  appendQuoted(out, firstHeaderValue(answered.request, "User-Agent"));
  out.push_back('\n');
}

}  // namespace brevant
