// Unnamed temporary files: a place on disk for data that must not stay in memory and must vanish with
// its descriptor (request bodies too large to hold). Safe from any thread.
#pragma once

namespace platform {

// Opens a new, already unlinked, temporary file for reading and writing in $TMPDIR (or /tmp). Returns
// the descriptor, or -1 with errno set.
int openAnonymousTempFile();

}  // namespace platform
