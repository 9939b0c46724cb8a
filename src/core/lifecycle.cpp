/*
 * Ends at once with status 1, reading neither argument.
 */
#include "core/lifecycle.h"

namespace brevant {

int runServer(int argc, char** argv) { return 1; }

}  // namespace brevant
