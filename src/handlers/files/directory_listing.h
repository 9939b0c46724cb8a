// The HTML listing of a directory that has no index.html: one link per entry, sorted by name.
// Called by file serving on the request's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace brevant::files {

// Decides whether an entry stays out of the listing: (name, whether it is a symbolic link).
using ListingFilter = std::function<bool(std::string_view name, bool isSymlink)>;

// Reads the open directory `dirFd` (not closed; its position is consumed) and writes the listing with
// Content-Type "text/html; charset=utf-8". When reading fails, logs "http: error reading directory: %v"
// and answers 500 "Error reading directory". `hidden` may be empty.
void writeDirectoryListing(http::ResponseWriter& w, int dirFd, const ListingFilter& hidden);

// The href of an entry: its displayed name as a relative URL path (unsafe bytes as %XX, "./" in front
// when the part before the first "/" holds a ":").
std::string listingLink(std::string_view displayName);

// The text of an entry: & < > " ' as HTML character references.
std::string htmlEscape(std::string_view text);

}  // namespace brevant::files
