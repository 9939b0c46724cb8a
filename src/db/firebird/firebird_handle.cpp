/*
 * Opens a Firebird connection, proves it with a small query before handing out a handle, and
 * replaces it on demand. exec and query both go through connection(), which refuses a closed
 * handle, drops a connection marked lost and attaches again with the stored settings and zone. A
 * statement that meets the failure is not repeated: it returns its error, and the next call
 * reconnects.
 */
#include "db/firebird/firebird_handle.h"

namespace brevant {

namespace {

constexpr std::string_view kCheckStatement = "SELECT 1 from rdb$database";

bool runCheck(FirebirdConnection& connection, std::string& error) {
  std::unique_ptr<FirebirdCursor> cursor = connection.query(kCheckStatement, error);
  if (!cursor) return false;
  std::vector<DbValue> row;
  while (cursor->next()) cursor->readRow(row);
  // Fetch errors only end the loop above; finish() is what reports them, so its result decides the
  // check.
  return cursor->finish(error);
}

}  // namespace

FirebirdHandle::FirebirdHandle(FirebirdSettings settings, std::shared_ptr<const TimeZone> zone,
                               std::unique_ptr<FirebirdConnection> connection)
    : settings_(std::move(settings)), zone_(std::move(zone)), connection_(std::move(connection)) {}

std::unique_ptr<FirebirdHandle> FirebirdHandle::open(const FirebirdSettings& settings, std::string& error) {
  std::shared_ptr<const TimeZone> zone =
      settings.timezone.empty() ? TimeZone::local() : TimeZone::load(settings.timezone, error);
  if (!zone) return nullptr;
  std::unique_ptr<FirebirdConnection> connection = FirebirdConnection::open(settings, zone, error);
  if (!connection) return nullptr;
  if (!runCheck(*connection, error)) return nullptr;  // the connection closes as it goes
  return std::unique_ptr<FirebirdHandle>(new FirebirdHandle(settings, std::move(zone), std::move(connection)));
}

FirebirdConnection* FirebirdHandle::connection(std::string& error) {
  if (closed_) {
    error = kFirebirdClosedText;
    return nullptr;
  }
  // Cursors hold a reference to their connection, so none from the lost one may still be in use
  // here.
  if (connection_ && connection_->lost()) connection_.reset();
  if (!connection_) {
    connection_ = FirebirdConnection::open(settings_, zone_, error);
    if (!connection_) return nullptr;
  }
  return connection_.get();
}

bool FirebirdHandle::exec(std::string_view sql, int64_t& affected, std::string& error) {
  FirebirdConnection* c = connection(error);
  return c != nullptr && c->exec(sql, affected, error);
}

std::unique_ptr<FirebirdCursor> FirebirdHandle::query(std::string_view sql, std::string& error) {
  FirebirdConnection* c = connection(error);
  return c != nullptr ? c->query(sql, error) : nullptr;
}

void FirebirdHandle::close() {
  closed_ = true;
  connection_.reset();
}

}  // namespace brevant
