// Database start-up and shutdown: the shared SQLite handle over BaseDir/data.db and, when Firebird is
// on, the probe of the Firebird port. Called on the main thread at start-up; closeDatabases from the
// signal watcher.
#pragma once

#include "base/config.h"

namespace brevant {

// Creates the shared SQLite handle (without touching the disk) and probes Firebird when it is on.
// Only logs; never ends the process.
void initDatabases(const Config& config);

// Closes the shared SQLite handle when present; later statements get the closed-handle text.
void closeDatabases();

}  // namespace brevant
