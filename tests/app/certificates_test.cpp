/*
 * Checks the code that writes a self-signed certificate with its key, and the start-up step that
 * creates the pair when a file is absent. Files are written to a temporary folder and parsed again
 * with OpenSSL, so most checks look at the decoded certificate and not at its bytes. Helpers cover
 * file modes, the PEM layout and the parsing, and return owning pointers that are null when the
 * text does not parse. Failure cases compare the exact error text, and the last test lets a child
 * process end.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <vector>

#include "app/certificates.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// Gives the nine permission bits, or -1 when the file cannot be examined, which equals no real
// mode.
int fileMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 0777;
}

// The mask can be read only by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: a file created by another thread in between would get the wider mode.
mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// std::getline drops the newlines and adds no empty line after the last one, so "a\nb\n" gives two
// entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One PEM block under `label`: no header lines, Base64 in lines of 64 characters, a final newline.
void expectPemBlock(const std::string& text, const std::string& label) {
  // `back` and `front` need text to work on, so an empty file stops here. A failed ASSERT leaves
  // only this helper; the calling test runs on.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> l = lines(text);
  // The least that can pass is the BEGIN line, one line of Base64 and the END line.
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l.front(), "-----BEGIN " + label + "-----");
  EXPECT_EQ(l.back(), "-----END " + label + "-----");
  for (size_t i = 1; i + 1 < l.size(); ++i) {
    // Base64 has no colon, so a colon gives away a header line, as in an encrypted key.
    EXPECT_EQ(l[i].find(':'), std::string::npos) << "header line " << l[i];
    if (i + 2 < l.size()) EXPECT_EQ(l[i].size(), 64u) << "line " << i;
    else EXPECT_LE(l[i].size(), 64u);
  }
}

// Lets std::unique_ptr release the object through OpenSSL, also when an ASSERT leaves the test
// early.
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<X509, X509Deleter> readCertificate(const std::string& pem) {
  // The BIO reads the bytes of `pem` in place, so the text has to outlive it; it is freed before
  // the return, and the certificate does not depend on it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<X509, X509Deleter>(cert);
}

std::unique_ptr<EVP_PKEY, PkeyDeleter> readKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Null for the callback and the password suits an unencrypted key; for an encrypted one OpenSSL
  // would ask on the terminal.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

// `index` has to be below the entry count. The text is copied by its length, as an ASN.1 string
// need not end in a zero byte, and the entry itself still belongs to `name`.
std::string entryText(X509_NAME* name, int index, int& nid) {
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

TEST(Certificates, GeneratedFilesHoldTheExpectedCertificateAndKey) {
  TempDir dir;
  std::string certPath = dir.file("cert.pem");
  std::string keyPath = dir.file("key.pem");
  // The times before and after the call enclose the moment of generation for the check of the
  // start date.
  time_t before = std::time(nullptr);
  ASSERT_EQ(writeSelfSignedCertificate(certPath, keyPath), "");
  time_t after = std::time(nullptr);

  // The certificate gets the ordinary mode of a new file, 0644 under a mask of 022, while the key
  // is for its owner alone.
  EXPECT_EQ(fileMode(certPath), 0666 & ~currentUmask());
  EXPECT_EQ(fileMode(keyPath), 0600);
  std::string certPem = readFile(certPath);
  std::string keyPem = readFile(keyPath);
  expectPemBlock(certPem, "CERTIFICATE");
  // This label means the PKCS#1 form of the key; PKCS#8 would be labelled "PRIVATE KEY".
  expectPemBlock(keyPem, "RSA PRIVATE KEY");

  auto cert = readCertificate(certPem);
  auto key = readKey(keyPem);
  ASSERT_TRUE(cert);
  ASSERT_TRUE(key);

  // Versions are stored counting from zero, so the constant for version 3 has the value 2.
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);

  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Asserted first, because entries 0 and 1 are read without a further check.
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  int nid = 0;
  EXPECT_EQ(entryText(subject, 0, nid), "Velantra");
  EXPECT_EQ(nid, NID_organizationName);
  EXPECT_EQ(entryText(subject, 1, nid), "localhost");
  EXPECT_EQ(nid, NID_commonName);
  // A result of 0 means equal names: the certificate names itself as its issuer.
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  // Validity: from the moment of generation, exactly 365 days of 86,400 s.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  std::tm notBefore{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &notBefore), 1);
  // timegm reads the fields as UTC, as certificate times are; mktime would shift them by the local
  // zone. Both sides count whole seconds, so the bounds include equality.
  time_t start = timegm(&notBefore);
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);

  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  EXPECT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert.get(), publicKey), 1);  // signed by its own key
  // Ties the two files together: the key that was read back belongs to the public key in the
  // certificate.
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  // Extensions: exactly these four, in this order, with this criticality.
  const std::pair<int, bool> wantExtensions[] = {
      {NID_key_usage, true}, {NID_ext_key_usage, false}, {NID_basic_constraints, true}, {NID_subject_alt_name, false}};
  // Rules out additional extensions before the loop compares the four by position.
  ASSERT_EQ(X509_get_ext_count(cert.get()), 4);
  for (int i = 0; i < 4; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), wantExtensions[i].first) << i;
    EXPECT_EQ(X509_EXTENSION_get_critical(ext) == 1, wantExtensions[i].second) << i;
  }
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));

  // The decoded structure belongs to the caller and has to be freed. Null would mean that the
  // extension is absent, occurs twice or cannot be decoded.
  auto* constraints =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_FALSE(constraints->ca);
  // Null means that no path length is given at all, which differs from a length of 0.
  EXPECT_EQ(constraints->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(constraints);

  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  const char* wantNames[] = {"localhost", "127.0.0.1"};
  for (int i = 0; i < 2; ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    // The member of the union `d` that may be read depends on `type`, so the type is asserted
    // before `dNSName` is used.
    ASSERT_EQ(name->type, GEN_DNS) << i;  // no IP address entry
    ASN1_IA5STRING* dns = name->d.dNSName;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)), ASN1_STRING_length(dns)),
              wantNames[i]);
  }
  GENERAL_NAMES_free(names);
  // A length of 0 tells OpenSSL to measure the name itself; 1 means that it matches.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
}

// One file exists beforehand and the other does not. Both must parse afterwards and belong
// together, so no old text is left in the way.
TEST(Certificates, ExistingFilesAreOverwritten) {
  TempDir dir;
  std::string certPath = dir.write("cert.pem", "old certificate");
  std::string keyPath = dir.file("key.pem");
  ASSERT_EQ(writeSelfSignedCertificate(certPath, keyPath), "");
  auto cert = readCertificate(readFile(certPath));
  auto key = readKey(readFile(keyPath));
  ASSERT_TRUE(cert);
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

// The certificate is written first. If it cannot be created the key is not started, and if the key
// fails the finished certificate remains.
TEST(Certificates, FileCreationFailuresNameTheFileAndTheReason) {
  TempDir dir;
  std::string missing = dir.file("missing/cert.pem");
  EXPECT_EQ(writeSelfSignedCertificate(missing, dir.file("key.pem")),
            "❌ Errore creazione file certificato: open " + missing + ": no such file or directory");
  EXPECT_EQ(readFile(dir.file("key.pem")), "");  // nothing written

  std::string missingKey = dir.file("missing/key.pem");
  EXPECT_EQ(writeSelfSignedCertificate(dir.file("cert.pem"), missingKey),
            "❌ Errore creazione file chiave: open " + missingKey + ": no such file or directory");
  expectPemBlock(readFile(dir.file("cert.pem")), "CERTIFICATE");  // the certificate stays behind
}

TEST(Certificates, AFailedWriteIsReportedForThatFile) {
  // /dev/full accepts the open and fails every write.
  TempDir dir;
  // The message names the step that failed, "write" here and "open" in the test above.
  EXPECT_EQ(writeSelfSignedCertificate("/dev/full", dir.file("key.pem")),
            "❌ Errore creazione file certificato: write /dev/full: no space left on device");
  EXPECT_EQ(writeSelfSignedCertificate(dir.file("cert.pem"), "/dev/full"),
            "❌ Errore creazione file chiave: write /dev/full: no space left on device");
}

// Presence alone counts: an empty certificate and a key that is not PEM are accepted and keep
// their contents.
TEST(EnsureCertificates, BothFilesPresentAreLeftUntouched) {
  TempDir dir;
  std::string certPath = dir.write("cert.pem", "");
  std::string keyPath = dir.write("key.pem", "not pem");
  testing::internal::CaptureStderr();
  ensureCertificates(certPath, keyPath);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("✅ Certificati esistenti caricati\n"), std::string::npos) << log;
  EXPECT_EQ(readFile(certPath), "");
  EXPECT_EQ(readFile(keyPath), "not pem");
}

TEST(EnsureCertificates, OneMissingFileRegeneratesBoth) {
  TempDir dir;
  std::string certPath = dir.file("cert.pem");
  // Only the key exists, and it could not match a new certificate, so it has to be replaced too.
  std::string keyPath = dir.write("key.pem", "stale key");
  testing::internal::CaptureStderr();
  ensureCertificates(certPath, keyPath);
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> l = lines(log);
  // Asserted before the lines are indexed. The part cut off each line is 10 characters of date, a
  // space, 8 of time and a space, 20 in all.
  ASSERT_EQ(l.size(), 3u) << log;
  // Each log line starts with "YYYY/MM/DD HH:MM:SS ".
  EXPECT_EQ(l[0].substr(20), "🔧 Generazione certificati self-signed...");
  EXPECT_EQ(l[1].substr(20), "✅ Certificati generati: " + certPath + ", " + keyPath);
  EXPECT_EQ(l[2].substr(20), "\u2139\ufe0f  Nota: Certificato self-signed - browser mostrerà avviso");
  auto cert = readCertificate(readFile(certPath));
  auto key = readKey(readFile(keyPath));
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

// The call ends its process, so EXPECT_EXIT runs it in a child and matches the pattern against the
// child's error output. The ".*" covers the path of the temporary folder.
TEST(EnsureCertificatesDeathTest, FailureEndsTheProcessWithStatusOne) {
  TempDir dir;
  std::string certPath = dir.file("none/cert.pem");
  EXPECT_EXIT(ensureCertificates(certPath, dir.file("key.pem")), testing::ExitedWithCode(1),
              "Errore creazione file certificato: open .*none/cert.pem: no such file or directory");
}

}  // namespace
}  // namespace brevant
