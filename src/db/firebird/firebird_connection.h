// One attachment to a Firebird database with the one transaction it works in (read committed with
// record versions, waiting on locks, read-write). Every statement is committed with the transaction
// kept open ("commit retaining") once it is done, so callers see autocommit behaviour.
//
// A connection and the cursors it hands out belong to one thread at a time (the request that opened
// it). Failures are returned as texts; nothing here throws.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/firebird/column_values.h"
#include "db/firebird/connection_settings.h"
#include "db/row_cursor.h"

namespace brevant {

class FirebirdConnection;

// The rows of a running query. Read them (RowCursor), then call finish(). The connection must outlive
// it.
class FirebirdCursor : public RowCursor {
 public:
  ~FirebirdCursor() override;
  FirebirdCursor(const FirebirdCursor&) = delete;
  FirebirdCursor& operator=(const FirebirdCursor&) = delete;

  std::vector<std::string> columnNames() override;
  size_t columnCount() override { return columns_.size(); }
  bool next() override;
  void visitRow(RowVisitor& visitor) override;

  // Closes the cursor and commits the statement (or, after a failure, rolls it back). Returns false
  // with the client's message when fetching, reading a value or the commit failed.
  bool finish(std::string& error);

 private:
  friend class FirebirdConnection;
  FirebirdCursor(FirebirdConnection& connection, Firebird::IStatement* statement,
                 Firebird::IResultSet* resultSet, std::vector<FbColumn> columns, size_t messageLength);
  void fail(std::string error);
  void visitColumn(RowVisitor& visitor, int index, const unsigned char* data);
  bool readBlob(const unsigned char* data);

  FirebirdConnection& connection_;
  Firebird::IStatement* statement_;
  Firebird::IResultSet* resultSet_;  // nullptr for a statement that delivers at most one row
  std::vector<FbColumn> columns_;
  std::vector<uint64_t> buffer_;  // the output message; 8-byte aligned
  FbTimeContext time_;
  // Reused from value to value: what visitRow hands over lives here, not in its frame.
  DbValue value_;
  std::string blob_;
  bool singleRowPending_ = false;
  bool failed_ = false;
  std::string error_;
};

class FirebirdConnection {
 public:
  // Attaches with the settings' login, role, character set, authentication plugins and wire
  // encryption, and starts the transaction. Returns nullptr and sets `error` on any failure (nothing
  // stays attached then).
  static std::unique_ptr<FirebirdConnection> open(const FirebirdSettings& settings,
                                                  std::shared_ptr<const TimeZone> zone, std::string& error);
  ~FirebirdConnection();  // close()
  FirebirdConnection(const FirebirdConnection&) = delete;
  FirebirdConnection& operator=(const FirebirdConnection&) = delete;

  // Runs one statement. On success sets `affected` to the rows it inserted, updated or deleted.
  bool exec(std::string_view sql, int64_t& affected, std::string& error);

  // Starts a query: a statement with a cursor, or one that delivers a single row (EXECUTE PROCEDURE,
  // INSERT ... RETURNING) or none. nullptr and `error` when it cannot be prepared or started.
  std::unique_ptr<FirebirdCursor> query(std::string_view sql, std::string& error);

  // Rolls the transaction back (it holds nothing uncommitted), detaches and closes the socket.
  // Failures are not reported. Safe to call twice.
  void close();

  // True once a failure showed that the server or the network connection is gone.
  bool lost() const { return lost_; }

 private:
  friend class FirebirdCursor;
  FirebirdConnection(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                     bool lowerCaseNames, std::shared_ptr<const TimeZone> zone);
  // Prepares `sql`; refuses statements that would end the connection's own transaction.
  Firebird::IStatement* prepare(std::string_view sql);
  void noteFailure(Firebird::IStatus* status);
  std::string failureText(Firebird::IStatus* status);
  bool commitStatement(std::string& error);
  void rollbackStatement();

  Firebird::IAttachment* attachment_;
  Firebird::ITransaction* transaction_;
  bool lowerCaseNames_;
  std::shared_ptr<const TimeZone> zone_;
  bool lost_ = false;
};

}  // namespace brevant
