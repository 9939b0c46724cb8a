// File serving: answers a request with one file or directory on disk, completely (content type,
// Last-Modified, conditional requests, byte ranges, index page, directory listing, redirects, and the
// file-serving error replies). Used by the static-file handler (serveFile) and by the not-found page
// for a site's own 404.html. Runs on the request's thread; nothing outlives the call.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "handlers/files/disk_entry.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace brevant::files {

// Serves `entry`, the result of DiskEntry::open(diskPath) (a failed open included: it is answered
// with 404, 403 or 500 after the checks that come before opening). `config` names the server's secrets,
// which a directory's index page or listing never shows.
void serveDiskEntry(http::ResponseWriter& w, const http::Request& r, const std::string& diskPath,
                    DiskEntry entry, const Config& config);

// A conditional request (If-Modified-Since and the like) for a regular file that is there, readable and
// no secret, answered from its status alone when the conditions decide it (304 or 412): no open, no
// close. False, with nothing written, when the request needs the file opened (serveDiskEntry).
bool answerConditionFromStatus(http::ResponseWriter& w, const http::Request& r, const std::string& diskPath,
                               const platform::FileName& name, const Config& config);

// The file-serving error reply: Cache-Control, Content-Encoding, Etag and Last-Modified removed, then
// the standard error reply.
void serveError(http::ResponseWriter& w, std::string_view text, int code);

// True when the URL path holds a ".." element ("/" and "\" both separate elements).
bool containsDotDotElement(std::string_view urlPath);

}  // namespace brevant::files
