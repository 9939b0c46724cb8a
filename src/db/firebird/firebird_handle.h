// What a script's Firebird handle stands for: the settings it was opened with and the one connection
// that its calls use, opened again after the server or the network dropped it. Calls on a closed
// handle fail at once with kFirebirdClosedText.
//
// A handle belongs to the script state (and so the request thread) that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/firebird/connection_settings.h"
#include "db/firebird/firebird_connection.h"
#include "db/firebird/time_zone.h"

namespace brevant {

// The text of every call on a closed handle.
inline constexpr const char* kFirebirdClosedText = "sql: database is closed";

class FirebirdHandle {
 public:
  // Connects with `settings` and checks the connection with "SELECT 1 from rdb$database". Returns
  // nullptr and sets `error` (the reason, for logs and tests) when the zone named by the timezone
  // option is unknown, the connection fails or the check fails; nothing stays open then.
  static std::unique_ptr<FirebirdHandle> open(const FirebirdSettings& settings, std::string& error);

  FirebirdHandle(const FirebirdHandle&) = delete;
  FirebirdHandle& operator=(const FirebirdHandle&) = delete;

  // Runs one statement: true and the affected row count, or false and the error text.
  bool exec(std::string_view sql, int64_t& affected, std::string& error);

  // Starts a query whose rows the caller reads and then finishes (FirebirdCursor::finish); nullptr
  // and the error text when it cannot start.
  std::unique_ptr<FirebirdCursor> query(std::string_view sql, std::string& error);

  // Detaches at once; later calls get kFirebirdClosedText. Closing again does nothing.
  void close();
  bool closed() const { return closed_; }

 private:
  FirebirdHandle(FirebirdSettings settings, std::shared_ptr<const TimeZone> zone,
                 std::unique_ptr<FirebirdConnection> connection);
  // The connection to use, opening a new one when the last one was lost; nullptr and `error` when
  // the handle is closed or reconnecting failed.
  FirebirdConnection* connection(std::string& error);

  FirebirdSettings settings_;
  std::shared_ptr<const TimeZone> zone_;
  std::unique_ptr<FirebirdConnection> connection_;
  bool closed_ = false;
};

}  // namespace brevant
