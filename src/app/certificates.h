// Self-signed certificate and RSA key for HTTPS without any preparation: when either PEM file is
// missing, a new 2048-bit RSA key and a certificate for localhost (valid 365 days from now) are made
// and both files written. Runs once on the main thread during start-up; the signal watcher may end
// the process meanwhile.
#pragma once

#include <string>

namespace brevant {

// Makes a new key and certificate and writes the certificate file (mode 0666 less the umask), then
// the key file (mode 0600), closing both. Returns "" on success, else the line to log before ending
// the process (key generation, certificate creation, or creating/writing/closing either file). Files
// already written stay as they are on a later failure. Logs nothing itself.
std::string writeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile);

// Logs "existing certificates" and returns when both paths can be examined; otherwise logs the
// generation, writes both files and logs the result. Ends the process with status 1 on any failure.
void ensureCertificates(const std::string& certFile, const std::string& keyFile);

}  // namespace brevant
