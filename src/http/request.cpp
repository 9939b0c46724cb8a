#include "http/request.h"

namespace http {

std::string readAll(BodyReader& body, std::string& out) {
  char buf[16384];
  while (true) {
    ReadResult r = body.read(buf, sizeof buf);
    out.append(buf, r.size);
    if (!r.error.empty()) return r.error;
    if (r.eof) return "";
  }
}

FormValues parseUrlEncoded(std::string_view text) { return {}; }

const FormValues& Request::form() { return form_; }

std::string Request::formValue(std::string_view name) {
  const FormValues& f = form();
  auto it = f.find(name);
  return it == f.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace http
