// The program's whole life: command line, start-up lines, databases, certificates, the HTTP(S)
// server, the signal watcher and the graceful shutdown. Runs on the main thread.
#pragma once

namespace brevant {

// Runs the server for the given command line; returns (or exits with) the process's exit status.
int runServer(int argc, char** argv);

}  // namespace brevant
