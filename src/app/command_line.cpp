/*
 * Turns the argument words into a CommandLineResult. Local variables hold the defaults, a FlagSet
 * overwrites them through pointers, and only a successful parse copies them into the record. Help,
 * a command-line error and a version request return earlier with ok still false, so their config
 * carries none of the parsed values.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include "app/flag_set.h"
#include "app/version.h"

namespace brevant {

namespace {

// Multiplications that wrap around in two's complement instead of overflowing: the options carry no
// range test, and a huge value must not become undefined behaviour.
int64_t wrappingMultiply(int64_t value, int64_t factor) {
  // Unsigned multiplication keeps the low 64 bits, which are also right for negative values: -1
  // times 1,000,000,000 stays -1,000,000,000. An upload limit of 2^44 MB times 2^20 wraps to 0.
  return static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
}

}  // namespace

CommandLineResult parseCommandLine(std::string_view programName, const std::vector<std::string>& args) {
  // These values are also the defaults the usage listing shows, since the add calls read them. The
  // help texts for port, fbuser and fbpass repeat theirs by hand, so change both together.
  std::string dir = ".";
  std::string port = "80";
  bool firebird = false;
  std::string fbUser = "SYSDBA";
  std::string fbPass = "quillwork";
  int64_t readTimeoutSeconds = 15;
  int64_t writeTimeoutSeconds = 30;
  int64_t maxUploadMegabytes = 10;
  std::string certFile = "cert.pem";
  std::string keyFile = "key.pem";
  bool https = false;
  bool autoCert = true;
  std::string accessLogFile;
  std::string bindAddress;
  bool version = false;

  FlagSet flags{std::string(programName)};
  flags.addString("dir", &dir, "Directory base dei Folium");
  flags.addString("port", &port, "Porta (default 80 per HTTP, 443 se --https)");
  flags.addBool("firebird", &firebird, "Abilita supporto Firebird (localhost:3050)");
  flags.addString("fbuser", &fbUser, "Utente Firebird (default: SYSDBA)");
  flags.addString("fbpass", &fbPass, "Password Firebird (default: quillwork)");
  flags.addInt("read-timeout", &readTimeoutSeconds, "Timeout lettura (secondi)");
  flags.addInt("write-timeout", &writeTimeoutSeconds, "Timeout scrittura (secondi)");
  flags.addInt("max-upload", &maxUploadMegabytes, "Max upload (MB)");
  flags.addString("cert", &certFile, "Certificato HTTPS");
  flags.addString("key", &keyFile, "Chiave HTTPS");
  flags.addBool("https", &https, "Abilita HTTPS");
  flags.addBool("auto-cert", &autoCert, "Genera certificati self-signed");
  flags.addString("access-log", &accessLogFile, "File del log degli accessi (Combined Log Format)");
  flags.addString("bind", &bindAddress, "Indirizzo IP di ascolto (default: tutte le interfacce)");
  flags.addBool("version", &version, "Mostra la versione ed esce");

  FlagSet::Outcome outcome = flags.parse(args);
  if (outcome.status != FlagSet::Status::Parsed) {
    CommandLineResult result;
    result.exitStatus = outcome.status == FlagSet::Status::Help ? 0 : 2;
    result.output = std::move(outcome.message);
    return result;
  }

  // Looked at only after the whole parse succeeded, so a bad option next to -version is still
  // reported as an error. exitStatus keeps its 0.
  if (version) {
    CommandLineResult result;
    result.standardOutput = fmt::format("brevant {}\n", kServerVersion);
    return result;
  }

  // Only the exact text "80" moves to the HTTPS port, whether it was the default or given.
  if (https && port == "80") port = "443";

  CommandLineResult result;
  result.ok = true;
  Config& c = result.config;
  c.BaseDir = dir;
  c.Port = port;
  c.FbUser = fbUser;
  c.FbPass = fbPass;
  c.FbEnabled = firebird;
  c.FbHost = firebird ? "localhost:3050" : "";
  // Seconds become the nanoseconds that serverOptions expects: 15 gives 15,000,000,000. Values
  // above 9,223,372,036 seconds wrap.
  c.ReadTimeout = wrappingMultiply(readTimeoutSeconds, 1'000'000'000);
  c.WriteTimeout = wrappingMultiply(writeTimeoutSeconds, 1'000'000'000);
  // Megabytes are counted as 2^20 bytes, so 10 gives 10,485,760.
  c.MaxUploadSize = wrappingMultiply(maxUploadMegabytes, int64_t{1} << 20);
  c.CertFile = certFile;
  c.KeyFile = keyFile;
  c.UseHTTPS = https;
  c.AutoCert = autoCert;
  result.service.accessLogFile = accessLogFile;
  result.service.bindAddress = bindAddress;
  return result;
}

}  // namespace brevant
