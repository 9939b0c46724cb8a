// The folium rule: a folder of the site whose name begins with "fol" is a folium, a self-contained part
// of the site with its own not-found page and CGI programs, and scripts can ask which folium they run
// in. Two readings of a request path, each kept by its callers: the first segment (the not-found page
// and CGI programs), or the first element anywhere in the path (what scripts get from get_folium).
// Byte comparisons, case-sensitive. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace brevant {

// True when a path element names a folium folder: it begins with "fol".
bool isFoliumName(std::string_view element);

// The first segment of `requestPath` (one leading "/" skipped) when it names a folium, else "".
// "/folguide/cgi-bin/x.exe" gives "folguide"; "/folx" gives "folx"; "/docs/folx/a" gives "".
std::string_view foliumOfFirstSegment(std::string_view requestPath);

// The first element of `path` that names a folium, wherever it stands, else "".
// "/docs/folx/a.lua" gives "folx".
std::string_view foliumAnywhere(std::string_view path);

}  // namespace brevant
