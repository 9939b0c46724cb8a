// The server configuration record, built once from the command line and only read afterwards.
// Handlers read it through a const reference; it lives as long as the process.
#pragma once

#include <cstdint>
#include <string>

namespace brevant {

struct Config {
  std::string BaseDir = ".";        // served folder; relative to the working directory, used unchanged
  std::string Port = "80";          // TCP port as text; never parsed as a number by the server itself
  std::string FbHost;               // "localhost:3050" when Firebird is on, empty otherwise
  std::string FbUser = "SYSDBA";
  std::string FbPass = "quillwork";
  bool FbEnabled = false;
  int64_t ReadTimeout = 15'000'000'000;   // nanoseconds; zero or less means no time-out
  int64_t WriteTimeout = 30'000'000'000;  // nanoseconds; zero or less means no time-out
  int64_t MaxUploadSize = 10LL << 20;     // bytes; POST/PUT body limit, negative taken as 0
  std::string CertFile = "cert.pem";
  std::string KeyFile = "key.pem";
  bool UseHTTPS = false;
  bool AutoCert = true;
};

}  // namespace brevant
