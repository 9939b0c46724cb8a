// The server's command line: the twelve options, their defaults and help texts, and how their values
// become the Config record. Called once by the lifecycle on the main thread, before anything is logged.
// Never writes or exits itself: the outcome says what to print and with which status to end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace brevant {

struct CommandLineResult {
  bool ok = false;       // true: `config` is filled and the server starts
  Config config;         // valid when ok
  int exitStatus = 0;    // when !ok: 0 for a help request, 2 for a command-line error
  std::string output;    // when !ok: the text for standard error (error line and/or usage listing)
};

// Parses `args` (the words after the program name). `programName` is the word the program was
// invoked by, shown in the usage listing.
CommandLineResult parseCommandLine(std::string_view programName, const std::vector<std::string>& args);

}  // namespace brevant
