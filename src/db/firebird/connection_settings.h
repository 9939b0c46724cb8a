// What a script's firebird_open path means: the server address, login and database name, and the
// connection options that a "?name=value&..." part of the path may override. The path is read as the
// path part of a URL ("user:password@host/path"): percent escapes decoded, "?" starting the options,
// "#" ending it. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevant {

struct FirebirdSettings {
  std::string user;
  std::string password;
  std::string host;         // without brackets for IPv6 literals
  std::string port = "3050";
  std::string database;     // the name sent to the server
  // Options, with their defaults.
  std::string authPlugin = "Srp256";  // offered first
  std::string charset = "UTF8";
  bool columnNameToLower = false;
  std::string role;
  std::string timezone;  // empty: the web server's local zone
  bool wireCrypt = true;

  // The attachment text for the Firebird client: "host/port:database".
  std::string attachTarget() const;
  // The authentication plugins offered, `authPlugin` first: "Srp256,Srp,Legacy_Auth".
  std::string authPluginList() const;
};

// The settings for opening `scriptPath` as `user` with `password` on `host` ("name:port", or "name"
// for port 3050). Returns nullopt and sets `error` when the path or an option value is malformed:
// a control character, a bad percent escape in the path, an unknown authentication plugin, or a
// boolean option that is not one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
// Options with unknown names, pairs with bad escapes or ";" and empty values are ignored; of a repeated
// name the first value counts.
std::optional<FirebirdSettings> parseFirebirdSettings(std::string_view user, std::string_view password,
                                                      std::string_view host, std::string_view scriptPath,
                                                      std::string& error);

}  // namespace brevant
