// The start-up check of the Firebird port: one TCP connection to FbHost, opened and closed at once,
// within 5 seconds for the whole attempt (name resolution included). Only its log lines show; the
// script functions do not depend on it. Called by initDatabases on the main thread.
#pragma once

#include "base/config.h"

namespace brevant {

// Logs whether the Firebird server at config.FbHost accepts connections.
void probeFirebird(const Config& config);

}  // namespace brevant
