#pragma once
// Times as log lines and file descriptions print them.

#include <string>

namespace tandril {

// "" for 0, else UTC "%Y-%m-%d %H:%M:%S.%f" (microseconds).
std::string timestamp_to_str(double timestamp);

}  // namespace tandril
