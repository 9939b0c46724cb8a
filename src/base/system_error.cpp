/*
 * Builds error texts in layers: systemErrorText puts operation and path before systemErrorReason's
 * text, which is systemErrorMessage's with its first letter lowered where that fits.
 */
#include "base/system_error.h"

#include <cctype>
#include <cstring>

namespace brevant {

std::string systemErrorMessage(int errorNumber) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

std::string systemErrorReason(int errorNumber) {
  std::string reason = systemErrorMessage(errorNumber);
  // A capital in second place marks an abbreviation, which stays as it is. The casts matter
  // because isupper is undefined for negative char values.
  if (!reason.empty() && std::isupper(static_cast<unsigned char>(reason[0])) &&
      (reason.size() < 2 || !std::isupper(static_cast<unsigned char>(reason[1])))) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

std::string systemErrorText(std::string_view operation, std::string_view path, int errorNumber) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += systemErrorReason(errorNumber);
  return text;
}

}  // namespace brevant
