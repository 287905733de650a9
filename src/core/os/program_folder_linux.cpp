/*
 * Finds the executable's folder by reading the link the kernel keeps for the running process.
 */
#include "core/os/program_folder.h"

#include <system_error>

namespace tandril {

std::filesystem::path program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace tandril
