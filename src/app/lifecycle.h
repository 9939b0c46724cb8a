// The program's whole life: command line, start-up lines, the access log, databases, certificates,
// the HTTP(S) server, the signal watcher and the graceful shutdown. Runs on the main thread; the
// shutdown runs on the signal watcher's thread and ends the process.
#pragma once

#include <string>

#include "base/config.h"
#include "http/server.h"

namespace brevant {

// The server settings for `config`: its port, read and write time-outs (zero or less: none), idle
// time-out 120 s, request head limit 1 MiB, and TLS with its PEM files under HTTPS.
http::ServerOptions serverOptions(const Config& config);

// The start-up line for the port: "(default)" for exactly "80" or "443", "(personalizzata)" otherwise.
std::string portLine(const std::string& port);

// Runs the server for the given command line. Returns the exit status for help and command-line
// errors; otherwise it never returns (the shutdown or a fatal failure ends the process).
int runServer(int argc, char** argv);

}  // namespace brevant
