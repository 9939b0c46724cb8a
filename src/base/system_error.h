// Error texts for failed system calls in the form the server's messages use: the operation, the path
// and the reason in lower case ("open cert.pem: no such file or directory"). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// The reason for `errorNumber` ("no such file or directory").
std::string systemErrorReason(int errorNumber);

// "<operation> <path>: <reason>".
std::string systemErrorText(std::string_view operation, std::string_view path, int errorNumber);

}  // namespace brevant
