/*
 * Runs SQL over one Firebird attachment and one long-lived transaction. Opening a connection
 * attaches and starts the transaction; each statement's work then ends with a retaining commit or
 * rollback, which keeps the transaction handle usable for the next one. exec() ends its own
 * statement, whereas a cursor from query() fetches rows into a message buffer, hands their columns
 * to a visitor and leaves the commit or rollback to its finish(). Client failures are caught as
 * FbException and checked for a lost connection, after which statements no longer try to roll
 * back.
 */
#include "db/firebird/firebird_connection.h"

#include <fmt/format.h>
#include <ibase.h>

#include <cstring>
#include <ctime>

#include "base/utf8.h"
#include "db/firebird/firebird_client.h"

namespace brevant {

using Firebird::FbException;
using Firebird::IStatus;

namespace {

constexpr unsigned kDialect = SQL_DIALECT_V6;
constexpr unsigned kBlobChunk = 65535;
// Newer servers take the session's time zone from this parameter; older ones ignore it.
constexpr unsigned char kDpbSessionTimeZone = 91;

// Column labels in lower case, with characters beyond ASCII lowered too; bytes that are no UTF-8
// stay as they are.
std::string lowerCased(const std::string& name) {
  // Lowering can change the byte length of a character, so the result is appended to a new string,
  // not written in place.
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t left = name.size();
  while (left > 0) {
    if (*p < 0x80) {
      out += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
      ++p, --left;
      continue;
    }
    Utf8Rune decoded = decodeUtf8(std::string_view(reinterpret_cast<const char*>(p), left));
    // Only one byte is copied and decoding resumes at the next, so the loop always advances and
    // valid text after a stray byte is still lowered: "\xFF" followed by "A" gives "\xFF" followed
    // by "a".
    if (!decoded.valid) {
      out += static_cast<char>(*p);
      ++p, --left;
      continue;
    }
    appendUtf8(out, lowerRune(decoded.rune));
    p += decoded.length, left -= decoded.length;
  }
  return out;
}

std::vector<FbColumn> describeColumns(Firebird::IMessageMetadata* meta, fbclient::Status& st) {
  std::vector<FbColumn> columns;
  unsigned count = meta->getCount(st.get());
  columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    FbColumn c;
    c.name = meta->getAlias(st.get(), i);
    // The lowest bit says "nullable": 449 and 448 both become 448, the value of fbtype::kVarchar.
    c.type = meta->getType(st.get(), i) & ~1u;
    c.subType = meta->getSubType(st.get(), i);
    c.scale = meta->getScale(st.get(), i);
    c.length = meta->getLength(st.get(), i);
    c.charSet = meta->getCharSet(st.get(), i);
    // Offsets hold only for messages laid out by this same metadata object, which is why query()
    // passes it on when it opens the cursor or executes.
    c.offset = meta->getOffset(st.get(), i);
    c.nullOffset = meta->getNullOffset(st.get(), i);
    columns.push_back(std::move(c));
  }
  return columns;
}

// Read committed with record versions, waiting on locks, read-write.
std::vector<unsigned char> transactionParameters() {
  // The version byte must come first. With isc_tpb_wait, a conflicting change by another
  // transaction makes the statement wait instead of failing at once.
  return {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
}

}  // namespace

// ---- FirebirdConnection

FirebirdConnection::FirebirdConnection(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                                       bool lowerCaseNames, std::shared_ptr<const TimeZone> zone)
    : attachment_(attachment), transaction_(transaction), lowerCaseNames_(lowerCaseNames), zone_(std::move(zone)) {}

FirebirdConnection::~FirebirdConnection() { close(); }

std::unique_ptr<FirebirdConnection> FirebirdConnection::open(const FirebirdSettings& settings,
                                                             std::shared_ptr<const TimeZone> zone,
                                                             std::string& error) {
  fbclient::Status st;
  Firebird::IXpbBuilder* dpb = nullptr;
  Firebird::IAttachment* attachment = nullptr;
  try {
    dpb = fbclient::util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st.get(), isc_dpb_user_name, settings.user.c_str());
    dpb->insertString(st.get(), isc_dpb_password, settings.password.c_str());
    dpb->insertString(st.get(), isc_dpb_lc_ctype, settings.charset.c_str());
    dpb->insertString(st.get(), isc_dpb_auth_plugin_list, settings.authPluginList().c_str());
    dpb->insertString(st.get(), isc_dpb_config,
                      settings.wireCrypt ? "WireCrypt = Enabled" : "WireCrypt = Disabled");
    if (!settings.role.empty()) dpb->insertString(st.get(), isc_dpb_sql_role_name, settings.role.c_str());
    if (!settings.timezone.empty()) dpb->insertString(st.get(), kDpbSessionTimeZone, settings.timezone.c_str());

    std::string target = settings.attachTarget();
    attachment = fbclient::provider()->attachDatabase(st.get(), target.c_str(), dpb->getBufferLength(st.get()),
                                                      dpb->getBuffer(st.get()));
    dpb->dispose();
    // Cleared so that the cleanup below does not dispose it a second time if startTransaction
    // throws.
    dpb = nullptr;

    std::vector<unsigned char> tpb = transactionParameters();
    Firebird::ITransaction* transaction =
        attachment->startTransaction(st.get(), static_cast<unsigned>(tpb.size()), tpb.data());
    return std::unique_ptr<FirebirdConnection>(
        new FirebirdConnection(attachment, transaction, settings.columnNameToLower, std::move(zone)));
  } catch (const FbException& e) {
    error = fbclient::errorText(e.getStatus());
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached only after a failure, since success returns from inside the try. Whatever was obtained
  // so far is still non-null and is given back here.
  if (dpb != nullptr) dpb->dispose();
  if (attachment != nullptr) {
    fbclient::Status cleanup;
    try {
      attachment->detach(cleanup.get());
    } catch (const FbException&) {
      // A successful detach() also gives up the reference; after a failed one it is still held and
      // has to be released.
      attachment->release();
    }
  }
  return nullptr;
}

// The transaction goes first, because an attachment with an active transaction refuses to detach.
// rollback() and detach() free their interface when they succeed, so release() is called only when
// they throw. Both pointers are cleared, which makes a second call, such as the destructor's after
// an explicit close, do nothing.
void FirebirdConnection::close() {
  if (transaction_ != nullptr) {
    fbclient::Status st;
    try {
      transaction_->rollback(st.get());
    } catch (const FbException&) {
      transaction_->release();
    }
    transaction_ = nullptr;
  }
  if (attachment_ != nullptr) {
    fbclient::Status st;
    try {
      attachment_->detach(st.get());
    } catch (const FbException&) {
      attachment_->release();
    }
    attachment_ = nullptr;
  }
}

void FirebirdConnection::noteFailure(IStatus* status) {
  // The flag is only set, not cleared: a later failure with another code does not make the
  // connection usable again.
  if (fbclient::isConnectionLost(status)) lost_ = true;
}

std::string FirebirdConnection::failureText(IStatus* status) {
  noteFailure(status);
  return fbclient::errorText(status);
}

// Failures leave as FbException for the caller's catch block; the exception carries its own copy
// of the status, so it stays readable after st is gone. The caller owns the returned reference.
// Prefetching the metadata spares the later type and column queries further round trips.
Firebird::IStatement* FirebirdConnection::prepare(std::string_view sql) {
  fbclient::Status st;
  Firebird::IStatement* statement =
      attachment_->prepare(st.get(), transaction_, static_cast<unsigned>(sql.size()), sql.data(), kDialect,
                           Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  return statement;
}

bool FirebirdConnection::commitStatement(std::string& error) {
  fbclient::Status st;
  try {
    transaction_->commitRetaining(st.get());
    return true;
  } catch (const FbException& e) {
    error = failureText(e.getStatus());
    return false;
  }
}

void FirebirdConnection::rollbackStatement() {
  fbclient::Status st;
  try {
    transaction_->rollbackRetaining(st.get());
  } catch (const FbException& e) {
    // The caller is already reporting the failure that led here, so this one's text is dropped and
    // only a lost connection is remembered.
    noteFailure(e.getStatus());
  }
}

namespace {

// Holds one reference of a client interface and releases it on every way out (for a statement, that
// also frees the server's copy).
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() {
    if (p_ != nullptr) p_->release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset(T* p) {
    if (p_ != nullptr) p_->release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Gives up the reference without releasing it, for when a cursor becomes the owner or when the
  // interface has already freed itself.
  T* take() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// Statements that would end or replace the connection's own transaction.
bool controlsTransaction(unsigned statementType) {
  // The type comes from the prepared statement, so comments or letter case in the SQL do not
  // matter. Executing one of these would end the transaction that transaction_ stands for, or
  // start one beside it.
  return statementType == isc_info_sql_stmt_start_trans || statementType == isc_info_sql_stmt_commit ||
         statementType == isc_info_sql_stmt_rollback;
}

unsigned parameterCount(Firebird::IStatement* statement, fbclient::Status& st) {
  Ref<Firebird::IMessageMetadata> in(statement->getInputMetadata(st.get()));
  return in->getCount(st.get());
}

constexpr const char* kTransactionStatementText =
    "COMMIT, ROLLBACK and SET TRANSACTION are not available here: every statement is committed on its own";

}  // namespace

bool FirebirdConnection::exec(std::string_view sql, int64_t& affected, std::string& error) {
  fbclient::Status st;
  try {
    Ref<Firebird::IStatement> statement(prepare(sql));
    if (controlsTransaction(statement->getType(st.get()))) {
      error = kTransactionStatementText;
      return false;
    }
    unsigned parameters = parameterCount(statement.get(), st);
    // No argument values can be passed along, so a statement with placeholders is refused before
    // it runs. Nothing has been executed by then, hence no rollback on this way out.
    if (parameters > 0) {
      error = fmt::format("sql: expected {} arguments, got 0", parameters);
      return false;
    }
    if (statement->getFlags(st.get()) & Firebird::IStatement::FLAG_HAS_CURSOR) {
      Firebird::IResultSet* rs = statement->openCursor(st.get(), transaction_, nullptr, nullptr, nullptr, 0);
      // Covers the case that close() throws, where the reference is still held. After a successful
      // close() the result set has freed itself, and take() keeps it from being released again.
      Ref<Firebird::IResultSet> open(rs);
      rs->close(st.get());
      open.take();
    } else {
      Ref<Firebird::IMessageMetadata> outMeta(statement->getOutputMetadata(st.get()));
      // 64-bit elements keep the message aligned for its 8-byte fields. The division rounds down
      // and the 2 makes up for it: 20 bytes give 4 elements, or 32 bytes, and a length of 0 still
      // gives a real buffer.
      std::vector<uint64_t> out(outMeta->getMessageLength(st.get()) / 8 + 2);
      statement->execute(st.get(), transaction_, nullptr, nullptr, outMeta.get(), out.data());
    }
    // Read while the statement still exists and before the commit, so `affected` may be set even
    // when the commit then fails and the call returns false.
    affected = static_cast<int64_t>(statement->getAffectedRecords(st.get()));
  } catch (const FbException& e) {
    error = failureText(e.getStatus());
    // On a lost connection the rollback could only fail as well.
    if (!lost_) rollbackStatement();
    return false;
  }
  return commitStatement(error);
}

std::unique_ptr<FirebirdCursor> FirebirdConnection::query(std::string_view sql, std::string& error) {
  fbclient::Status st;
  try {
    Ref<Firebird::IStatement> statement(prepare(sql));
    if (controlsTransaction(statement->getType(st.get()))) {
      error = kTransactionStatementText;
      return nullptr;
    }
    unsigned parameters = parameterCount(statement.get(), st);
    if (parameters > 0) {
      error = fmt::format("sql: expected {} arguments, got 0", parameters);
      return nullptr;
    }
    Ref<Firebird::IMessageMetadata> outMeta(statement->getOutputMetadata(st.get()));
    std::vector<FbColumn> columns = describeColumns(outMeta.get(), st);
    size_t messageLength = outMeta->getMessageLength(st.get());
    if (statement->getFlags(st.get()) & Firebird::IStatement::FLAG_HAS_CURSOR) {
      Firebird::IResultSet* rs = statement->openCursor(st.get(), transaction_, nullptr, nullptr, outMeta.get(), 0);
      // The cursor takes over the statement and the result set. It keeps working through this
      // connection's attachment and transaction, so the connection must outlive it.
      return std::unique_ptr<FirebirdCursor>(
          new FirebirdCursor(*this, statement.take(), rs, std::move(columns), messageLength));
    }
    // The cursor is made before the statement runs so that the output row lands directly in its
    // buffer. If execute() throws, the cursor is destroyed on the way to the catch block and
    // releases the statement.
    std::unique_ptr<FirebirdCursor> cursor(
        new FirebirdCursor(*this, statement.take(), nullptr, std::move(columns), messageLength));
    cursor->statement_->execute(st.get(), transaction_, nullptr, nullptr, outMeta.get(), cursor->buffer_.data());
    // A statement without a cursor yields at most one row, already in the buffer. With no output
    // columns, as for a plain UPDATE, there is no row to hand out.
    cursor->singleRowPending_ = !cursor->columns_.empty();
    return cursor;
  } catch (const FbException& e) {
    error = failureText(e.getStatus());
    if (!lost_) rollbackStatement();
    return nullptr;
  }
}

// ---- FirebirdCursor

FirebirdCursor::FirebirdCursor(FirebirdConnection& connection, Firebird::IStatement* statement,
                               Firebird::IResultSet* resultSet, std::vector<FbColumn> columns,
                               size_t messageLength)
    : connection_(connection),
      statement_(statement),
      resultSet_(resultSet),
      columns_(std::move(columns)),
      buffer_(messageLength / 8 + 2, 0) {
  time_.zone = connection.zone_;
  // Taken once per cursor, so times of day are shown with the same offset in every row.
  time_.nowUnixSeconds = static_cast<int64_t>(std::time(nullptr));
}

// Only frees the interfaces; the statement's work is neither committed nor rolled back here, which
// is up to finish(). finish() clears the pointers it has dealt with, so nothing is released twice.
FirebirdCursor::~FirebirdCursor() {
  if (resultSet_ != nullptr) resultSet_->release();
  if (statement_ != nullptr) statement_->release();
}

std::vector<std::string> FirebirdCursor::columnNames() {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const FbColumn& c : columns_) names.push_back(connection_.lowerCaseNames_ ? lowerCased(c.name) : c.name);
  return names;
}

void FirebirdCursor::fail(std::string error) {
  // The first failure is kept, as later ones are often just its consequences.
  if (!failed_) error_ = std::move(error);
  failed_ = true;
}

bool FirebirdCursor::next() {
  // A failure and the end of the rows both give false; callers learn which it was from finish().
  if (failed_) return false;
  if (resultSet_ == nullptr) {
    // The row was stored by query(), so the first call reports it and the following calls report
    // the end.
    bool pending = singleRowPending_;
    singleRowPending_ = false;
    return pending;
  }
  fbclient::Status st;
  try {
    // Each fetch overwrites the same buffer, so views into the previous row's texts end with this
    // call.
    return resultSet_->fetchNext(st.get(), buffer_.data()) == IStatus::RESULT_OK;
  } catch (const FbException& e) {
    fail(connection_.failureText(e.getStatus()));
    return false;
  }
}

// Reads the BLOB whose id is at `data` into blob_. False after a failure (then remembered).
bool FirebirdCursor::readBlob(const unsigned char* data) {
  ISC_QUAD id;
  // Copied because the bytes in the message are not an ISC_QUAD object that could be read through
  // a cast pointer.
  std::memcpy(&id, data, sizeof id);
  fbclient::Status st;
  Firebird::IBlob* blob = nullptr;
  blob_.clear();
  try {
    blob = connection_.attachment_->openBlob(st.get(), connection_.transaction_, &id, 0, nullptr);
    std::vector<char> chunk(kBlobChunk);
    for (;;) {
      unsigned got = 0;
      int result = blob->getSegment(st.get(), kBlobChunk, chunk.data(), &got);
      // RESULT_SEGMENT means that the segment was longer than the chunk and its rest comes with
      // the next call, so those bytes count too. Other results end the BLOB.
      if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
      blob_.append(chunk.data(), got);
    }
    blob->close(st.get());
  } catch (const FbException& e) {
    // A successful close() frees the BLOB; this covers a failed read or a failed close. If
    // openBlob() itself threw, the pointer is still null.
    if (blob != nullptr) blob->release();
    fail(connection_.failureText(e.getStatus()));
    return false;
  }
  return true;
}

void FirebirdCursor::visitColumn(RowVisitor& visitor, int index, const unsigned char* data) {
  const FbColumn& c = columns_[index];
  switch (c.type) {
    case fbtype::kBlob:
      // The failure is already recorded, and the visitor gets no call for this column.
      if (!readBlob(data)) return;
      if (c.subType == kBlobSubtypeText) visitor.text(index, blob_);
      else visitor.bytes(index, blob_);
      return;
    case fbtype::kArray:
    case fbtype::kQuad:
      // Recording the failure is enough to stop everything: visitRow() leaves its loop, next()
      // returns false, and finish() reports the text and rolls back.
      fail(fmt::format("column {}: ARRAY values cannot be read by scripts", c.name));
      return;
    default:
      // value_ belongs to the cursor, so it is still destroyed properly when a visitor leaves
      // without returning.
      fbVisitColumnValue(visitor, index, c, data, time_, value_);
  }
}

void FirebirdCursor::visitRow(RowVisitor& visitor) {
  const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
  // failed_ is tested before each column, so after a failure the visitor may have seen only the
  // first part of a row.
  for (size_t i = 0; i < columns_.size() && !failed_; ++i) {
    int16_t isNull;
    std::memcpy(&isNull, base + columns_[i].nullOffset, sizeof isNull);
    // NULL columns are skipped without a call, so a visitor has to treat an index it was not given
    // as NULL.
    if (!isNull) visitColumn(visitor, static_cast<int>(i), base + columns_[i].offset);
  }
}

// Closes the result set, frees the statement and only then commits or rolls back. A failure while
// closing counts like one while reading and turns the commit into a rollback.
bool FirebirdCursor::finish(std::string& error) {
  if (resultSet_ != nullptr) {
    fbclient::Status st;
    try {
      resultSet_->close(st.get());
      // Cleared only after close() succeeds, which frees the result set. If it throws, the pointer
      // stays for the destructor to release.
      resultSet_ = nullptr;
    } catch (const FbException& e) {
      fail(connection_.failureText(e.getStatus()));
    }
  }
  if (statement_ != nullptr) {
    statement_->release();
    statement_ = nullptr;
  }
  if (failed_) {
    error = error_;
    if (!connection_.lost()) connection_.rollbackStatement();
    return false;
  }
  return connection_.commitStatement(error);
}

}  // namespace brevant
