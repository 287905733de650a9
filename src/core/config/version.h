#pragma once
// The program's version values, written by the build.

#include <string>

#include "core/text/json_text.h"

namespace tandril::meta {

// "2.4.8" / "66" in this build; "0.0.0" / "0" when the build wrote none.
extern const char* const VERSION;
extern const char* const BUILD;

struct VersionNumbers {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
// Integers of VERSION split at its first two dots.
VersionNumbers version_numbers();

// "2.4.8.66"
std::string get_version_display();
// {"major": 2, "minor": 4, "patch": 8, "build": "66"}
Json get_version_details();

}  // namespace tandril::meta
