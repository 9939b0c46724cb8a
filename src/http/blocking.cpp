#include "http/blocking.h"

namespace http {

BlockingScope::BlockingScope() {}
BlockingScope::~BlockingScope() {}

}  // namespace http
