// Process-wide settings a server needs before it serves: room for one descriptor per connection, and
// writes to a gone reader failing instead of ending the process. Idempotent; called by the main thread
// at start-up (and again, harmlessly, by the HTTP server when it starts listening).
#pragma once

namespace platform {

// Raises the soft limit of open descriptors to the hard limit: every idle keep-alive connection holds one.
void raiseOpenFileLimit();

// Makes a write to a connection or pipe whose reader is gone fail with EPIPE instead of ending the
// process; sendfile and the TLS library's writes cannot ask for that per call. A handler that does
// nothing is used rather than ignoring the signal, because programs the server starts get a handled
// signal back at its default, while an ignored one would stay ignored (so an inherited "ignore" is
// replaced as well). A handler function the program installed itself stays.
void surviveBrokenPipes();

}  // namespace platform
