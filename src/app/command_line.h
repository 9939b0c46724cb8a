// The server's command line: the twelve options of the Config record, their defaults and help texts,
// and how their values become the record; beside them the options for running the server as a
// service (access log, bind address) and -version. Called once by the lifecycle on the main thread,
// before anything is logged. Never writes or exits itself: the outcome says what to print and with
// which status to end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"

namespace brevant {

// Settings for running the server as a service, kept out of the Config record that every request
// copies: only the lifecycle reads them.
struct ServiceSettings {
  std::string accessLogFile;  // -access-log: "" for none
  std::string bindAddress;    // -bind: "" for every interface
};

struct CommandLineResult {
  bool ok = false;          // true: `config` and `service` are filled and the server starts
  Config config;            // valid when ok
  ServiceSettings service;  // valid when ok
  int exitStatus = 0;       // when !ok: 0 for a help or version request, 2 for a command-line error
  std::string output;       // when !ok: the text for standard error (error line and/or usage listing)
  std::string standardOutput;  // when !ok: the text for standard output (the version)
};

// Parses `args` (the words after the program name). `programName` is the word the program was
// invoked by, shown in the usage listing.
CommandLineResult parseCommandLine(std::string_view programName, const std::vector<std::string>& args);

}  // namespace brevant
