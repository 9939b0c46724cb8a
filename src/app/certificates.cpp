#include "app/certificates.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "base/fd_write.h"
#include "base/log.h"
#include "base/system_error.h"
#include "platform/file_name.h"

namespace brevant {

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValiditySeconds = 365L * 24 * 60 * 60;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct NameFree {
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The most recent OpenSSL error as text (and the queue emptied), or `fallback` when there is none.
std::string opensslErrorText(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Subject and issuer: organisation, then common name, each its own RDN.
NamePtr makeName() {
  NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  auto add = [&](int nid, const char* value) {
    return X509_NAME_add_entry_by_NID(name.get(), nid, V_ASN1_PRINTABLESTRING,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1;
  };
  if (!add(NID_organizationName, "Velantra") || !add(NID_commonName, "localhost")) return nullptr;
  return name;
}

// Adds the four extensions in their fixed order; nothing else (no key identifiers).
bool addExtensions(X509* cert) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_subject_alt_name, "DNS:localhost,DNS:127.0.0.1"},
  };
  for (const auto& [nid, value] : extensions) {
    ExtensionPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return false;
  }
  return true;
}

// Builds and signs the certificate. On failure returns null and sets `error`.
X509Ptr makeCertificate(EVP_PKEY* key, std::string& error) {
  X509Ptr cert(X509_new());
  NamePtr name = makeName();
  time_t notBefore = std::time(nullptr);
  time_t notAfter = std::time(nullptr) + kValiditySeconds;
  bool ok = cert && name && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_set_subject_name(cert.get(), name.get()) == 1 &&
            X509_set_issuer_name(cert.get(), name.get()) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1 && addExtensions(cert.get()) &&
            X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!ok) {
    error = opensslErrorText("certificate creation failed");
    return nullptr;
  }
  return cert;
}

// The PEM text that `writePem` leaves in a memory BIO, or "" when encoding failed.
template <typename WritePem>
std::string pemText(WritePem writePem) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !writePem(bio.get())) return "";
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

// Creates (or truncates) `path` with `mode`, writes `content` and closes it. Returns "" or the error
// text ("open cert.pem: permission denied").
std::string writeFile(const std::string& path, int mode, const std::string& content) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemErrorText("open", path, errno);
  if (!writeAll(fd, content)) {
    std::string error = systemErrorText("write", path, errno);
    ::close(fd);
    return error;
  }
  // A close failure can mean the data never reached the disk: treat it like a failed write.
  if (::close(fd) != 0) return systemErrorText("close", path, errno);
  return "";
}

}  // namespace

std::string writeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile) {
  PkeyPtr key(EVP_RSA_gen(kKeyBits));
  if (!key) return "❌ Errore generazione chiave: " + opensslErrorText("key generation failed");

  std::string error;
  X509Ptr cert = makeCertificate(key.get(), error);
  if (!cert) return "❌ Errore creazione certificato: " + error;

  std::string certPem = pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
  if (certPem.empty()) return "❌ Errore creazione certificato: " + opensslErrorText("PEM encoding failed");
  // The traditional form writes the key as PKCS #1 under the "RSA PRIVATE KEY" label.
  std::string keyPem = pemText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (keyPem.empty()) return "❌ Errore generazione chiave: " + opensslErrorText("PEM encoding failed");

  if (std::string e = writeFile(certFile, 0666, certPem); !e.empty()) {
    return "❌ Errore creazione file certificato: " + e;
  }
  if (std::string e = writeFile(keyFile, 0600, keyPem); !e.empty()) {
    return "❌ Errore creazione file chiave: " + e;
  }
  return "";
}

void ensureCertificates(const std::string& certFile, const std::string& keyFile) {
  if (platform::fileExists(platform::FileName::of(certFile)) && platform::fileExists(platform::FileName::of(keyFile))) {
    logLine("✅ Certificati esistenti caricati");
    return;
  }
  logLine("🔧 Generazione certificati self-signed...");
  if (std::string failure = writeSelfSignedCertificate(certFile, keyFile); !failure.empty()) fatal(failure);
  logf("✅ Certificati generati: {}, {}", certFile, keyFile);
  logLine("ℹ️  Nota: Certificato self-signed - browser mostrerà avviso");
}

}  // namespace brevant
