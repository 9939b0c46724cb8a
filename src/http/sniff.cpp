#include "http/sniff.h"

namespace http {

std::string_view detectContentType(std::string_view data) { return "application/octet-stream"; }

}  // namespace http
