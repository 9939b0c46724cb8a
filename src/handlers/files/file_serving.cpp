#include "handlers/files/file_serving.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/http_date.h"
#include "base/path.h"
#include "handlers/files/byte_ranges.h"
#include "handlers/files/content_types.h"
#include "handlers/files/directory_listing.h"
#include "handlers/files/preconditions.h"
#include "handlers/files/server_secrets.h"
#include "http/sniff.h"
#include "platform/open_file_cache.h"

namespace brevant::files {

namespace {

constexpr size_t kSniffLength = 512;

ModTime modTimeOf(const struct stat& info) {
  ModTime t;
  t.known = !(info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0);
  t.seconds = info.st_mtim.tv_sec;
  return t;
}

void setLastModified(http::ResponseWriter& w, ModTime mtime) {
  if (!mtime.known) return;
  // A thread serves the same few files again and again: their date text is kept, not rebuilt.
  thread_local int64_t lastSeconds = 0;
  thread_local std::string lastText;
  if (lastText.empty() || lastSeconds != mtime.seconds) {
    lastText = formatHttpDate(mtime.seconds);
    lastSeconds = mtime.seconds;
  }
  w.header().set("Last-Modified", lastText);
}

// A redirect relative to the request's own URL, the query kept.
void localRedirect(http::ResponseWriter& w, const http::Request& r, std::string location) {
  if (!r.rawQuery.empty()) location.append("?").append(r.rawQuery);
  w.header().set("Location", std::move(location));
  w.writeHeader(301);
}

void serveOpenError(http::ResponseWriter& w, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return serveError(w, "404 page not found", 404);
    case EACCES:
    case EPERM:
      return serveError(w, "403 Forbidden", 403);
    default:
      return serveError(w, "500 Internal Server Error", 500);
  }
}

// The last element of a URL path that does not end in "/", as a relative reference.
std::string lastElement(std::string_view urlPath) {
  if (urlPath.empty()) return ".";
  return std::string(baseName(urlPath));
}

// Sends the bytes of one range; small ranges of a multipart body are copied through `pending` so that
// hundreds of tiny parts do not cost hundreds of separate writes.
class BodySender {
 public:
  BodySender(http::ResponseWriter& w, int fd) : w_(w), fd_(fd) {}

  bool text(std::string_view bytes) {
    pending_.append(bytes);
    return pending_.size() < kFlushAt || flush();
  }

  bool fileRange(int64_t offset, int64_t length) {
    if (length <= 0) return true;
    if (length <= static_cast<int64_t>(kCopyBelow)) {
      size_t at = pending_.size();
      pending_.resize(at + static_cast<size_t>(length));
      ssize_t n = ::pread(fd_, pending_.data() + at, static_cast<size_t>(length), offset);
      if (n == length) return pending_.size() < kFlushAt || flush();
      // The file shrank (or failed): let the writer meet the short file itself, so that it closes the
      // connection instead of leaving the announced length unmet.
      pending_.resize(at);
    }
    return flush() && w_.writeFile(fd_, offset, length);
  }

  bool flush() {
    if (pending_.empty()) return true;
    bool ok = w_.write(pending_);
    pending_.clear();
    return ok;
  }

 private:
  static constexpr size_t kCopyBelow = 16 * 1024;
  static constexpr size_t kFlushAt = 64 * 1024;
  http::ResponseWriter& w_;
  int fd_;
  std::string pending_;
};

void sendMultipart(http::ResponseWriter& w, int fd, const MultipartLayout& layout,
                   const std::vector<ByteRange>& ranges) {
  BodySender sender(w, fd);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!sender.text(layout.partHead(i, ranges[i]))) return;
    if (!sender.fileRange(ranges[i].start, ranges[i].length)) return;
  }
  if (sender.text(layout.closing())) sender.flush();
}

// Steps from the Last-Modified header to the last body byte, for a regular (or special) file.
void sendFileContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, const DiskEntry& file) {
  const ModTime mtime = modTimeOf(file.info());
  setLastModified(w, mtime);
  PreconditionResult pre = checkPreconditions(w, r, mtime);
  if (pre.answered) return;

  // A type set before (by the caller) wins over the extension table and the sniffer.
  if (!w.header().has("Content-Type")) {
    std::string contentType(contentTypeForExtension(fileExtension(name)));
    if (contentType.empty()) {
      char head[kSniffLength];
      ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
      if (n < 0 && errno == ESPIPE) {
        // A pipe or socket: its first bytes, once read, cannot be sent again.
        return serveError(w, "seeker can't seek", 500);
      }
      contentType = http::detectContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    }
    w.header().set("Content-Type", std::move(contentType));
  }

  const int64_t size = file.info().st_size;
  RangeRequest ranges = parseRangeHeader(pre.range, size);
  int code = 200;
  int64_t sendLength = size;
  std::optional<MultipartLayout> multipart;
  switch (ranges.status) {
    case RangeRequest::Status::Invalid:
      return serveError(w, "invalid range", 416);
    case RangeRequest::Status::NoOverlap:
      w.header().set("Content-Range", fmt::format("bytes */{}", size));
      return serveError(w, "invalid range: failed to overlap", 416);
    case RangeRequest::Status::Whole:
      break;
    case RangeRequest::Status::Partial:
      code = 206;
      if (ranges.ranges.size() == 1) {
        sendLength = ranges.ranges[0].length;
        w.header().set("Content-Range", ranges.ranges[0].contentRange(size));
      } else {
        std::optional<std::string> boundary = randomBoundary();
        if (!boundary) return serveError(w, "500 Internal Server Error", 500);
        // The parts carry the type the whole file would have had.
        multipart.emplace(std::move(*boundary), w.header().get("Content-Type"), size);
        sendLength = multipart->bodyLength(ranges.ranges);
        w.header().set("Content-Type", multipart->contentTypeHeader());
      }
      break;
  }

  w.header().set("Accept-Ranges", "bytes");
  if (!w.header().has("Content-Encoding")) w.header().set("Content-Length", std::to_string(sendLength));
  w.writeHeader(code);
  if (r.method == "HEAD" || sendLength == 0) return;

  if (multipart) return sendMultipart(w, file.fd(), *multipart, ranges.ranges);
  const int64_t offset = code == 206 ? ranges.ranges[0].start : 0;
  w.writeFile(file.fd(), offset, sendLength);
}

}  // namespace

bool containsDotDotElement(std::string_view urlPath) {
  if (urlPath.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  for (size_t i = 0; i <= urlPath.size(); ++i) {
    if (i == urlPath.size() || urlPath[i] == '/' || urlPath[i] == '\\') {
      if (urlPath.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

void serveError(http::ResponseWriter& w, std::string_view text, int code) {
  http::Headers& h = w.header();
  h.del("Cache-Control");
  h.del("Content-Encoding");
  h.del("Etag");
  h.del("Last-Modified");
  http::error(w, text, code);
}

bool answerConditionFromStatus(http::ResponseWriter& w, const http::Request& r, const std::string& diskPath,
                               const platform::FileName& name, const Config& config) {
  if (!hasPreconditions(r)) return false;
  // The answers serveDiskEntry gives before it looks at the file stay its own.
  if (containsDotDotElement(r.path) || r.path.ends_with("/index.html")) return false;
  // Links, directories and special files take the full path (the secret check needs to know a link
  // was followed; a directory may have an index page).
  struct stat info {};
  int error = 0;
  // A kept descriptor that still matches the name proves the file readable: it was opened, and its mode
  // and owner have not changed since. Otherwise a file the cache would keep is opened, which proves it
  // readable and keeps it for the next revalidations; for others the access check asks the system.
  std::shared_ptr<platform::HeldFile> kept = platform::open_file_cache::lookUp(name, info, error);
  if (error != 0 || !S_ISREG(info.st_mode)) return false;
  if (isServerSecret(config, diskPath, false)) return false;
  if (!kept) {
    const bool readable = platform::open_file_cache::wouldKeep(info) ? DiskEntry::openToKeep(name, info).ok()
                                                                      : platform::mayRead(name);
    if (!readable) return false;
  }
  const ModTime mtime = modTimeOf(info);
  setLastModified(w, mtime);
  if (checkPreconditions(w, r, mtime).answered) return true;
  w.header().del("Last-Modified");
  return false;
}

void serveDiskEntry(http::ResponseWriter& w, const http::Request& r, const std::string& diskPath,
                    DiskEntry entry, const Config& config) {
  if (containsDotDotElement(r.path)) return serveError(w, "invalid URL path", 400);
  if (r.path.ends_with("/index.html")) return localRedirect(w, r, "./");
  if (!entry.ok()) return serveOpenError(w, entry.error());

  std::string_view name = baseName(diskPath);
  if (entry.isDirectory()) {
    if (r.path.empty() || r.path.back() != '/') return localRedirect(w, r, lastElement(r.path) + "/");
    static const platform::FileName kIndexName = platform::FileName::of("index.html");
    DiskEntry index = DiskEntry::openAt(entry.fd(), kIndexName);
    if (index.ok() && !isServerSecret(config, diskPath + "/index.html", index.viaSymlink())) {
      entry = std::move(index);
      name = "index.html";
    }
  }

  if (entry.isDirectory()) {
    const ModTime mtime = modTimeOf(entry.info());
    if (notModifiedSince(r, mtime)) return writeNotModified(w);
    setLastModified(w, mtime);
    const std::string folder = diskPath;
    writeDirectoryListing(w, entry.fd(), [&](std::string_view entryName, bool isSymlink) {
      return mayBeServerSecret(config, entryName, isSymlink) &&
             isServerSecret(config, folder + "/" + std::string(entryName), isSymlink);
    });
    return;
  }
  sendFileContent(w, r, name, entry);
}

}  // namespace brevant::files
