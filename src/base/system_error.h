// Error texts for failed system calls in the form the server's messages use: the operation, the path
// and the reason in lower case ("open cert.pem: no such file or directory"). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

// The C library's text for `errorNumber`, as it writes it ("No such file or directory").
std::string systemErrorMessage(int errorNumber);

// The reason for `errorNumber` in lower case ("no such file or directory"); a text that begins with an
// abbreviation keeps its capitals.
std::string systemErrorReason(int errorNumber);

// "<operation> <path>: <reason>".
std::string systemErrorText(std::string_view operation, std::string_view path, int errorNumber);

}  // namespace brevant
