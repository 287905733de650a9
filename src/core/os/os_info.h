#pragma once
// Facts about the operating system for the start-up log.

#include <string>

namespace tandril::platform {

// System, host name, release, version and machine, one line.
std::string uname_text();
// A one-line platform description, e.g. "Linux-6.1.0-x86_64-with-glibc2.36".
std::string platform_text();

}  // namespace tandril::platform
