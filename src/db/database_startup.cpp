#include "db/database_startup.h"

namespace brevant {

void initDatabases(Config config) {}

void closeDatabases() {}

}  // namespace brevant
