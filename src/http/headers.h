// A header map with canonical names ("content-type" becomes "Content-Type"), several values per name,
// as requests carry them and as handlers set them on responses. Finding a name takes logarithmic time
// however many fields a request carries. Not thread-safe; belongs to one request.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// The canonical form of a header name: the first letter and every letter after a "-" upper case, the
// rest lower case. A name holding a character that is not valid in a field name (a space, a colon, a
// non-token byte) is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// True when `name` is a valid HTTP field name (a non-empty token, RFC 9110).
bool validHeaderFieldName(std::string_view name);

// True when the comma-separated list `value` (a Connection or Expect header) holds `token`, compared
// without letter case ("Keep-Alive, Upgrade" holds "upgrade").
bool headerHasToken(std::string_view value, std::string_view token);

// `s` without the blanks (space, tab, CR, LF) at both ends: an element of a header list as the file
// handlers read it (ranges, entity tags, dates).
std::string_view trimHeaderBlanks(std::string_view s);

class Headers {
 public:
  struct Field {
    std::string name;  // canonical (or as given, when not a valid field name)
    std::vector<std::string> values;
  };

  // Replaces all values of `name` by `value`.
  void set(std::string_view name, std::string value);
  // Appends `value` to the values of `name`.
  void add(std::string_view name, std::string value);
  // Removes `name` and all its values.
  void del(std::string_view name);
  // The first value of `name`, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // All values of `name`, or nullptr when absent.
  const std::vector<std::string>* values(std::string_view name) const;
  // True when any value of `name` holds `token` (see headerHasToken).
  bool hasToken(std::string_view name, std::string_view token) const;
  // Every field, in the order in which names were first added.
  std::span<const Field> fields() const { return {fields_.data(), count_}; }
  bool empty() const { return count_ == 0; }
  // Removes every field. Their storage is kept for the next ones, so that a map reused request after
  // request allocates little.
  void clear();
  // True when the map holds storage for fields (see clear()).
  bool hasRoom() const { return fields_.capacity() > 0; }

 private:
  Field* fieldFor(std::string_view name);
  Field* scanFor(std::string_view name);
  const Field* lookup(std::string_view name) const;
  // The field of `name`, appended without values when there is none.
  Field& fieldNamed(std::string_view name);
  Field& appendField(std::string_view name);
  void buildIndex();
  // The first count_ entries are the fields; the ones after them are cleared fields kept for reuse.
  std::vector<Field> fields_;
  size_t count_ = 0;
  // The position in fields_ of each stored name, kept once the map holds more fields than a scan
  // handles quickly: a request head may carry a hundred thousand names, and a scan per added name
  // would then hold its thread for seconds. Empty while the map is small.
  std::map<std::string, size_t, std::less<>> index_;
};

// Cleared header maps of this thread with their storage kept (see Headers::clear). Maps made for one
// exchange (an HTTP/2 stream's) start from one of these and are given back when it ends, so that the
// fields of a request or a response seldom allocate.
Headers takeSpareHeaders();
void giveBackHeaders(Headers&& headers);

}  // namespace http
