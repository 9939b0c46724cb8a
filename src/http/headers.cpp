#include "http/headers.h"

#include <algorithm>
#include <array>

namespace http {

namespace {

// Token characters of RFC 9110, as a table: every header name of every request goes through here.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

// True when `name` is a valid field name already in canonical form, so lookups need no copy.
bool isCanonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    upper = (c == '-');
  }
  return !name.empty();
}

}  // namespace

bool validHeaderFieldName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool headerHasToken(std::string_view value, std::string_view token) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      return true;
  }
  return false;
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!validHeaderFieldName(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = (c == '-');
  }
  return out;
}

Headers::Field* Headers::find(std::string_view canonicalName) {
  for (auto& f : fields_)
    if (f.name.size() == canonicalName.size() && f.name == canonicalName) return &f;
  return nullptr;
}

Headers::Field* Headers::fieldFor(std::string_view name) {
  // Handlers nearly always name headers canonically, and a name found as given is found: only a
  // miss needs the canonical form worked out.
  if (Field* f = find(name)) return f;
  if (isCanonical(name)) return nullptr;
  return find(canonicalHeaderKey(name));
}

void Headers::append(std::string_view name, std::string value) {
  Field& f = fields_.emplace_back();
  if (isCanonical(name)) f.name.assign(name);
  else f.name = canonicalHeaderKey(name);
  f.values.push_back(std::move(value));
}

void Headers::set(std::string_view name, std::string value) {
  if (Field* f = fieldFor(name)) {
    if (f->values.size() == 1) f->values.front() = std::move(value);
    else f->values.assign(1, std::move(value));
    return;
  }
  append(name, std::move(value));
}

void Headers::add(std::string_view name, std::string value) {
  if (Field* f = fieldFor(name)) {
    f->values.push_back(std::move(value));
    return;
  }
  append(name, std::move(value));
}

void Headers::del(std::string_view name) {
  // set() and add() keep names unique: there is at most one field to remove.
  if (Field* f = fieldFor(name)) fields_.erase(fields_.begin() + (f - fields_.data()));
}

const Headers::Field* Headers::lookup(std::string_view name) const {
  return const_cast<Headers*>(this)->fieldFor(name);
}

std::string Headers::get(std::string_view name) const {
  const Field* f = lookup(name);
  return f && !f->values.empty() ? f->values.front() : std::string();
}

bool Headers::has(std::string_view name) const { return lookup(name) != nullptr; }

bool Headers::hasToken(std::string_view name, std::string_view token) const {
  const Field* f = lookup(name);
  if (!f) return false;
  return std::any_of(f->values.begin(), f->values.end(), [&](const std::string& v) { return headerHasToken(v, token); });
}

const std::vector<std::string>* Headers::values(std::string_view name) const {
  const Field* f = lookup(name);
  return f ? &f->values : nullptr;
}

}  // namespace http
