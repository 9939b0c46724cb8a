/*
 * Creates throw-away databases on the local Firebird server for tests, and reports why such tests
 * can't run. A TestDatabase holds only a path: each operation opens its own attachment and closes
 * it again, so no connection stays open between calls. Failing to attach throws, a failing setup
 * statement is recorded as a test failure, and the destructor swallows errors and falls back to
 * deleting the file.
 */
#include "db/firebird/firebird_test_support.h"

#include <arpa/inet.h>
#include <firebird/Interface.h>
#include <ibase.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "db/firebird/firebird_client.h"

namespace firebird_testing {

using brevant::fbclient::Status;

namespace {

// The answer is found once and kept for the life of the process, so a server started later goes
// unnoticed. Only a TCP connection is tried, with no login.
bool serverAnswers() {
  static const bool answers = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3050);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }();
  return answers;
}

}  // namespace

// Returns the reason why tests can't run, or an empty string when they can.
std::string missingServer() {
  if (!serverAnswers()) return "no Firebird server answers on 127.0.0.1:3050";
  // Write and search permission are what this process needs to delete database files in the
  // folder.
  if (::access(testFolder().c_str(), W_OK | X_OK) != 0) return "no database folder " + testFolder();
  return "";
}

// A variable that is set but empty counts as not set.
std::string password() {
  const char* value = std::getenv("BREVANT_FB_PASSWORD");
  return value && *value ? value : "quillwork";
}

std::string testFolder() {
  const char* value = std::getenv("BREVANT_FB_TESTDIR");
  return value && *value ? value : "/var/lib/brevant-test";
}

brevant::Config firebirdConfig() {
  brevant::Config config;
  config.FbEnabled = true;
  config.FbHost = "localhost:3050";
  config.FbUser = "SYSDBA";
  config.FbPass = password();
  return config;
}

namespace {

std::string failureText(const Firebird::FbException& e) { return brevant::fbclient::errorText(e.getStatus()); }

// The caller owns the returned attachment and must end it by detaching, dropping or releasing it.
// Failures of the connection come out as std::runtime_error, which the destructor of TestDatabase
// relies on.
Firebird::IAttachment* attach(const std::string& path, bool create) {
  Status st;
  Firebird::IXpbBuilder* dpb =
      brevant::fbclient::util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(st.get(), isc_dpb_user_name, "SYSDBA");
  dpb->insertString(st.get(), isc_dpb_password, password().c_str());
  dpb->insertString(st.get(), isc_dpb_lc_ctype, "UTF8");
  if (create) {
    dpb->insertString(st.get(), isc_dpb_set_db_charset, "UTF8");
    // Throw-away databases need no synchronous page writes; they made large writes take seconds.
    dpb->insertInt(st.get(), isc_dpb_force_write, 0);
  }
  // The host prefix sends the request to the server over the network. With a bare path the client
  // library could open the file within this process instead.
  std::string target = "localhost:" + path;
  Firebird::IAttachment* attachment = nullptr;
  try {
    attachment = create ? brevant::fbclient::provider()->createDatabase(st.get(), target.c_str(),
                                                                        dpb->getBufferLength(st.get()),
                                                                        dpb->getBuffer(st.get()))
                        : brevant::fbclient::provider()->attachDatabase(st.get(), target.c_str(),
                                                                        dpb->getBufferLength(st.get()),
                                                                        dpb->getBuffer(st.get()));
  } catch (const Firebird::FbException& e) {
    // The parameter block must be disposed of on this path as well as after success, as nothing
    // else frees it.
    dpb->dispose();
    throw std::runtime_error((create ? "create " : "attach ") + path + ": " + failureText(e));
  }
  dpb->dispose();
  return attachment;
}

// Together with the process id this keeps names apart, both within one test program and between
// programs running at the same time.
std::atomic<int> counter{0};

}  // namespace

TestDatabase::TestDatabase(const std::string& fileName) {
  // The third database of process 4711 with the name "a.fdb" becomes "4711-2-a.fdb". Process ids
  // are reused, so a file left by an earlier run may have this name; it is removed first, as
  // creating a database over an existing file fails.
  path_ = testFolder() + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + fileName;
  ::unlink(path_.c_str());
  Firebird::IAttachment* attachment = attach(path_, true);
  Status st;
  attachment->detach(st.get());
}

TestDatabase::~TestDatabase() {
  try {
    Firebird::IAttachment* attachment = attach(path_, false);
    Status st;
    try {
      // A successful drop removes the file and ends the attachment, so nothing is left to do. If
      // it fails, the attachment must still be released, and the file is then deleted directly.
      attachment->dropDatabase(st.get());
      return;
    } catch (const Firebird::FbException&) {
      attachment->release();
    }
  } catch (const std::exception&) {
  }
  ::unlink(path_.c_str());
}

// Commits before detaching, so connections opened afterwards see the result. A failure is recorded
// without stopping the test, which then goes on with the statement's work missing.
void TestDatabase::execute(const std::string& sql) const {
  Firebird::IAttachment* attachment = attach(path_, false);
  Status st;
  try {
    Firebird::ITransaction* tra = attachment->startTransaction(st.get(), 0, nullptr);
    attachment->execute(st.get(), tra, 0, sql.c_str(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    tra->commit(st.get());
    attachment->detach(st.get());
  } catch (const Firebird::FbException& e) {
    attachment->release();
    ADD_FAILURE() << "setup statement failed: " << sql << "\n" << failureText(e);
  }
}

// The statement's first parameter must be the blob, as only that one is filled in. Blob and
// statement share one transaction, because a new blob belongs to its transaction until a statement
// stores its id.
void TestDatabase::executeWithBlob(const std::string& sql, const std::string& data) const {
  Firebird::IAttachment* attachment = attach(path_, false);
  Status st;
  Firebird::ThrowStatusWrapper* s = st.get();
  try {
    Firebird::ITransaction* tra = attachment->startTransaction(s, 0, nullptr);
    Firebird::IStatement* stmt = attachment->prepare(s, tra, 0, sql.c_str(), SQL_DIALECT_V6, 0);
    Firebird::IMessageMetadata* in = stmt->getInputMetadata(s);
    std::vector<unsigned char> message(in->getMessageLength(s));
    ISC_QUAD id;
    Firebird::IBlob* blob = attachment->createBlob(s, tra, &id, 0, nullptr);
    // A blob segment can't exceed 65535 bytes, so the data goes out in pieces: 70000 bytes become
    // 32768, 32768 and 4464. Empty data writes no segment and leaves an empty blob.
    for (size_t at = 0; at < data.size(); at += 32768) {
      size_t n = std::min<size_t>(32768, data.size() - at);
      blob->putSegment(s, static_cast<unsigned>(n), data.data() + at);
    }
    blob->close(s);
    // The offsets come from the statement's metadata, and the id is copied bytewise because the
    // buffer is plain bytes.
    std::memcpy(message.data() + in->getOffset(s, 0), &id, sizeof id);
    // A zero in the indicator marks the parameter as not null.
    int16_t notNull = 0;
    std::memcpy(message.data() + in->getNullOffset(s, 0), &notNull, sizeof notNull);
    stmt->execute(s, tra, in, message.data(), nullptr, nullptr);
    in->release();
    stmt->free(s);
    tra->commit(s);
    attachment->detach(s);
  } catch (const Firebird::FbException& e) {
    attachment->release();
    ADD_FAILURE() << "setup statement failed: " << sql << "\n" << failureText(e);
  }
}

int TestDatabase::otherAttachments() const {
  Firebird::IAttachment* attachment = attach(path_, false);
  Status st;
  // Stays -1 when the query fails, so a failure can't pass for "no other attachments".
  int count = -1;
  try {
    Firebird::ITransaction* tra = attachment->startTransaction(st.get(), 0, nullptr);
    Firebird::ThrowStatusWrapper* s = st.get();
    // Leaves out the attachment that asks and those of the server itself. The cast makes the
    // result four bytes wide to match the int32_t below, as COUNT gives a BIGINT.
    const char* sql =
        "SELECT CAST(COUNT(*) AS INTEGER) FROM MON$ATTACHMENTS "
        "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0";
    Firebird::IStatement* stmt = attachment->prepare(s, tra, 0, sql, SQL_DIALECT_V6, 0);
    Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(s);
    std::vector<unsigned char> buffer(meta->getMessageLength(s));
    // The count is always a single row, so execute can write it straight into the buffer without a
    // cursor.
    stmt->execute(s, tra, nullptr, nullptr, meta, buffer.data());
    int32_t value;
    std::memcpy(&value, buffer.data() + meta->getOffset(s, 0), sizeof value);
    count = value;
    meta->release();
    stmt->free(s);
    tra->commit(s);
    attachment->detach(s);
  } catch (const Firebird::FbException& e) {
    attachment->release();
    ADD_FAILURE() << "counting attachments failed: " << failureText(e);
  }
  return count;
}

}  // namespace firebird_testing
