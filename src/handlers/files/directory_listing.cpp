/*
 * Turns an open directory into an HTML page of links. writeDirectoryListing gathers the entries
 * through readEntries, which drops those the filter hides, then sorts them and builds the whole
 * page in memory before writing it. Each name goes out twice, through listingLink for the href and
 * htmlEscape for the visible text.
 */
#include "handlers/files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"

namespace brevant::files {

namespace {

struct ListedEntry {
  std::string name;
  bool isDirectory;
};

// "%", "?" and "#" are outside the set, so a name holding one stays a single path instead of
// starting an escape, query or fragment.
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+': case ',': case '/': case ':':
    case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Reads every entry but "." and "..". Returns an errno on failure, 0 on success.
int readEntries(int dirFd, std::vector<ListedEntry>& entries, const ListingFilter& hidden) {
  // fdopendir takes the descriptor over; give it its own so the caller's stays theirs.
  int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  // The duplicate shares its read position with dirFd, so the stream is rewound before reading.
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    int err = errno;
    ::close(own);
    return err;
  }
  ::rewinddir(dir);
  int err = 0;
  while (true) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      err = errno;
      break;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(own, d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
      // Only directories and links matter below, so every other kind counts as a regular file.
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (hidden && hidden(name, type == DT_LNK)) continue;
    entries.push_back({std::string(name), type == DT_DIR});
  }
  ::closedir(dir);
  return err;
}

}  // namespace

std::string listingLink(std::string_view displayName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(displayName.size() + 2);
  size_t slash = displayName.find('/');
  // Without "./" a browser would take "a:b" for a URL with scheme "a". With no slash, find gives
  // npos and substr checks the whole name.
  if (displayName.substr(0, slash).find(':') != std::string_view::npos) out.append("./");
  for (char ch : displayName) {
    // A negative char would index outside kHex. Byte 0xC3 gives 12 and 3, hence "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    if (keptInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

void writeDirectoryListing(http::ResponseWriter& w, int dirFd, const ListingFilter& hidden) {
  std::vector<ListedEntry> entries;
  // Nothing has been written yet, so a failed read, even a partial one, can still be answered with
  // a 500.
  if (int err = readEntries(dirFd, entries, hidden); err != 0) {
    logf("http: error reading directory: {}", std::strerror(err));
    http::error(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });

  std::string body =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n";
  for (const ListedEntry& e : entries) {
    // The slash spares a redirect, since serveDiskEntry redirects a folder asked for without it. A
    // link to a directory gets none.
    std::string shown = e.isDirectory ? e.name + "/" : e.name;
    body.append("<a href=\"").append(listingLink(shown)).append("\">").append(htmlEscape(shown)).append("</a>\n");
  }
  body.append("</pre>\n");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(body);
}

}  // namespace brevant::files
