/*
 * Turns a login, a host text and a URL-like script path into a FirebirdSettings, and builds from
 * it the address and plugin list the client is given. The parser splits the host, then cuts the
 * path at "#" and "?", unescapes only the part before the options, and last lets the options
 * override the defaults. Delimiters are searched before unescaping, so an escaped %3F or %23 stays
 * part of the database name. The first malformed part ends the parse with an error text and no
 * settings.
 */
#include "db/firebird/connection_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "http/request.h"
#include "http/url_decode.h"

namespace brevant {

namespace {

// Serves both as the list of accepted auth_plugin_name values and as the order in which the
// plugins not chosen are offered.
constexpr std::array<std::string_view, 3> kAuthPlugins = {"Srp256", "Srp", "Legacy_Auth"};

std::optional<bool> parseBool(const std::string& text) {
  static const std::array<std::string_view, 6> truths = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::array<std::string_view, 6> falsehoods = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(truths.begin(), truths.end(), text) != truths.end()) return true;
  if (std::find(falsehoods.begin(), falsehoods.end(), text) != falsehoods.end()) return false;
  return std::nullopt;
}

// Writes the port only when text follows the colon, so "db:" keeps the default 3050. "[::1]:3051"
// gives host "::1" and port "3051"; a "[" without "]" is handled like a plain name.
void splitHost(std::string_view host, FirebirdSettings& settings) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos) {
      settings.host = std::string(host.substr(1, close - 1));
      std::string_view rest = host.substr(close + 1);
      if (rest.size() > 1 && rest.front() == ':') settings.port = std::string(rest.substr(1));
      return;
    }
  }
  size_t colon = host.rfind(':');
  // A bare IPv6 literal has several colons and no port.
  if (colon != std::string_view::npos && host.find(':') == colon) {
    settings.host = std::string(host.substr(0, colon));
    if (colon + 1 < host.size()) settings.port = std::string(host.substr(colon + 1));
  } else {
    settings.host = std::string(host);
  }
}

// The name the server gets: unchanged when it has no "/" (an alias) or has a drive colon ("C:/db.fdb");
// otherwise rooted.
std::string serverDatabaseName(std::string name) {
  if (name.find('/') == std::string::npos) return name;
  // The search starts at the second character and accepts a colon anywhere after it. "C:/db.fdb"
  // therefore passes unchanged, while "data/x.fdb" becomes "/data/x.fdb".
  if (name.size() > 1 && name.find(':', 1) != std::string::npos) return name;
  return "/" + name;
}

}  // namespace

std::string FirebirdSettings::attachTarget() const {
  // The host is stored without brackets, so an IPv6 literal gets them back here: "::1" with
  // database "employee" gives "[::1]/3050:employee".
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("{}/{}:{}", address, port, database);
}

std::string FirebirdSettings::authPluginList() const {
  std::string list = authPlugin;
  for (std::string_view plugin : kAuthPlugins) {
    // Skipping the chosen plugin keeps it from being listed twice: "Srp" gives
    // "Srp,Srp256,Legacy_Auth".
    if (plugin != authPlugin) list += fmt::format(",{}", plugin);
  }
  return list;
}

std::optional<FirebirdSettings> parseFirebirdSettings(std::string_view user, std::string_view password,
                                                      std::string_view host, std::string_view scriptPath,
                                                      std::string& error) {
  FirebirdSettings settings;
  settings.user = std::string(user);
  settings.password = std::string(password);
  splitHost(host, settings);

  std::string path(scriptPath);
  // Runs before unescaping, so only literal backslashes change; one written as %5C is decoded
  // later and stays.
  std::replace(path.begin(), path.end(), '\\', '/');
  if (std::any_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    error = "invalid control character in database path";
    return std::nullopt;
  }
  std::string_view rest = path;
  // "#" is cut first, so a "?" behind it starts no options.
  rest = rest.substr(0, rest.find('#'));
  size_t question = rest.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  rest = rest.substr(0, question);

  auto name = http::unescape(rest, http::EscapeMode::path);
  if (!name) {
    error = "invalid escape in database path";
    return std::nullopt;
  }
  // The client library takes the name as a C string: an escaped NUL would cut it to another database.
  if (name->find('\0') != std::string::npos) {
    error = "invalid control character in database path";
    return std::nullopt;
  }
  settings.database = serverDatabaseName(std::move(*name));

  // Of a repeated name the first value counts.
  for (const auto& [option, values] : http::parseUrlEncoded(query)) {
    const std::string& value = values.front();
    // Only the first value is looked at: "role=&role=admin" leaves the role at its default.
    if (value.empty()) continue;
    if (option == "auth_plugin_name") {
      if (std::find(kAuthPlugins.begin(), kAuthPlugins.end(), value) == kAuthPlugins.end()) {
        error = fmt::format("unknown auth_plugin_name {}", value);
        return std::nullopt;
      }
      settings.authPlugin = value;
    } else if (option == "charset") {
      settings.charset = value;
    } else if (option == "role") {
      settings.role = value;
    } else if (option == "timezone") {
      settings.timezone = value;
    } else if (option == "column_name_to_lower" || option == "wire_crypt") {
      auto flag = parseBool(value);
      if (!flag) {
        error = fmt::format("invalid value {} for {}", value, option);
        return std::nullopt;
      }
      (option == "wire_crypt" ? settings.wireCrypt : settings.columnNameToLower) = *flag;
    }
  }
  return settings;
}

}  // namespace brevant
