#include "http/headers.h"

#include <algorithm>
#include <array>

namespace http {

namespace {

// Up to this many fields a scan finds a name faster than the index would; the usual request and
// response stay below it and never build one.
constexpr size_t kScannedFields = 24;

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

constexpr std::array<char, 256> kUpperOf = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}();

constexpr std::array<char, 256> kLowerOf = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return table;
}();

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return kLowerOf[static_cast<unsigned char>(c)]; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Puts a valid field name into canonical form; false (with `name` partly changed) for an invalid one.
bool canonicalizeInPlace(std::string& name) {
  if (name.empty()) return false;
  // Through a local pointer and length: stores of chars may alias anything, which would otherwise
  // have the string's own fields read again for every byte.
  char* p = name.data();
  const size_t n = name.size();
  bool upper = true;
  for (size_t i = 0; i < n; ++i) {
    const auto u = static_cast<unsigned char>(p[i]);
    if (!isTokenChar(u)) return false;
    p[i] = upper ? kUpperOf[u] : kLowerOf[u];
    upper = (u == '-');
  }
  return true;
}

}  // namespace

bool validHeaderFieldName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool headerHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equalIgnoringCase(item, token)) return true;
  }
  return false;
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!canonicalizeInPlace(out)) out.assign(name);
  return out;
}

Headers::Field* Headers::scanFor(std::string_view name) {
  // Stored names are canonical (or, when not valid field names, exactly as given), so a valid name
  // finds its field by comparing without letter case: no canonical copy of it is needed, and a miss
  // costs no more than the length comparisons.
  for (size_t i = 0; i < count_; ++i) {
    Field& f = fields_[i];
    if (f.name.size() != name.size()) continue;
    if (f.name == name) return &f;
    if (equalIgnoringCase(f.name, name) && validHeaderFieldName(name)) return &f;
  }
  return nullptr;
}

Headers::Field* Headers::fieldFor(std::string_view name) {
  if (index_.empty()) return scanFor(name);
  // The stored form of a name is its canonical key (an invalid name's key is the name itself), so
  // one exact look-up finds what the scan finds.
  auto at = index_.find(canonicalHeaderKey(name));
  return at == index_.end() ? nullptr : &fields_[at->second];
}

void Headers::buildIndex() {
  for (size_t i = 0; i < count_; ++i) index_.emplace(fields_[i].name, i);
}

Headers::Field& Headers::appendField(std::string_view name) {
  // Room for a usual response's or request's fields at once, instead of growing 1, 2, 4, 8.
  if (fields_.capacity() == 0) fields_.reserve(8);
  // A field kept by clear() or del() comes without values.
  Field& f = count_ < fields_.size() ? fields_[count_] : fields_.emplace_back();
  ++count_;
  f.name.assign(name);
  if (!canonicalizeInPlace(f.name)) f.name.assign(name);
  return f;
}

Headers::Field& Headers::fieldNamed(std::string_view name) {
  if (index_.empty()) {
    if (Field* f = scanFor(name)) return *f;
    Field& added = appendField(name);
    if (count_ > kScannedFields) buildIndex();
    return added;
  }
  // One descent of the index both finds the name and places a new one.
  auto [at, isNew] = index_.try_emplace(canonicalHeaderKey(name), count_);
  return isNew ? appendField(at->first) : fields_[at->second];
}

namespace {
// Enough for the maps of the streams one thread serves at a time, and no more.
constexpr size_t kSpareHeadersKept = 64;
thread_local std::vector<Headers> spareHeaders;
}  // namespace

Headers takeSpareHeaders() {
  if (spareHeaders.empty()) return {};
  Headers spare = std::move(spareHeaders.back());
  spareHeaders.pop_back();
  return spare;
}

void giveBackHeaders(Headers&& headers) {
  if (!headers.hasRoom() || spareHeaders.size() >= kSpareHeadersKept) return;
  headers.clear();
  spareHeaders.push_back(std::move(headers));
}

void Headers::clear() {
  index_.clear();
  // A map that once held many fields or values does not keep all that room.
  constexpr size_t kKeptFields = 32;
  constexpr size_t kKeptValues = 4;
  if (fields_.size() > kKeptFields) {
    std::vector<Field>().swap(fields_);
    count_ = 0;
    return;
  }
  for (size_t i = 0; i < count_; ++i) {
    std::vector<std::string>& values = fields_[i].values;
    if (values.capacity() > kKeptValues) std::vector<std::string>().swap(values);
    else values.clear();
  }
  count_ = 0;
}

void Headers::set(std::string_view name, std::string value) {
  Field& f = fieldNamed(name);
  if (f.values.size() == 1) f.values.front() = std::move(value);
  else f.values.assign(1, std::move(value));
}

void Headers::add(std::string_view name, std::string value) { fieldNamed(name).values.push_back(std::move(value)); }

void Headers::del(std::string_view name) {
  // set() and add() keep names unique: there is at most one field to remove.
  Field* f = fieldFor(name);
  if (!f) return;
  const size_t position = static_cast<size_t>(f - fields_.data());
  if (!index_.empty()) {
    // The fields behind the removed one move up by one.
    index_.erase(f->name);
    for (auto& entry : index_)
      if (entry.second > position) --entry.second;
  }
  // The removed field moves behind the others, where cleared fields wait for reuse.
  auto at = fields_.begin() + static_cast<std::ptrdiff_t>(position);
  std::rotate(at, at + 1, fields_.begin() + static_cast<std::ptrdiff_t>(count_));
  --count_;
  fields_[count_].values.clear();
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

std::string_view trimHeaderBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace http
