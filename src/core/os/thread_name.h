#pragma once
// Names the calling thread as debuggers, `top -H` and crash reports show it.

#include <string>

namespace tandril {

// Linux keeps 15 characters (longer names are shortened here rather than
// refused); macOS and Windows keep longer names. Failures are ignored: a
// thread without a name works the same.
void set_current_thread_name(const std::string& name);
// The calling thread's name as the system keeps it ("" when it has none or
// cannot tell); error reports name the thread they come from.
std::string current_thread_name();

}  // namespace tandril
