/*
 * Picks the macOS field names; access time comes first, modification second.
 */
#include "editing/stat_times_posix.h"

namespace tandril {

std::array<timespec, 2> access_and_modification_times(const struct stat& st) {
    return {st.st_atimespec, st.st_mtimespec};
}

}  // namespace tandril
