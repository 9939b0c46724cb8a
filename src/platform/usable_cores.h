// How many processors this process may run on: those of its affinity mask (taskset, a container's
// cpuset, systemd's CPUAffinity=), not all the machine has. A server that starts a loop for every
// processor of the machine while it may use two would run many loops on those two, each waking to
// serve a few connections.
#pragma once

namespace platform {

// At least 1; the number of online processors when the mask cannot be read.
int usableCores();

}  // namespace platform
