#pragma once
// The access and modification times of a stat result, to the nanosecond, as
// futimens() takes them. Linux and macOS name the stat fields differently
// (st_atim, st_atimespec); each has its own file.

#include <sys/stat.h>

#include <array>
#include <ctime>

namespace tandril {

std::array<timespec, 2> access_and_modification_times(const struct stat& st);

}  // namespace tandril
