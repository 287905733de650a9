/*
 * Returns the path unchanged, since the prefix means something to Windows alone.
 */
#include "core/files/long_path.h"

namespace tandril {

std::filesystem::path force_unc(const std::filesystem::path& path) {
    return path;
}

}  // namespace tandril
