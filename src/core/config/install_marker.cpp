#include "core/config/install_marker.h"

#include <filesystem>
#include <system_error>

#include "core/config/folders.h"

namespace tandril {

bool is_done_installation() {
    const auto marker = get_install_marker_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(marker, error)) return false;
    std::filesystem::remove(marker, error);  // a marker we cannot delete still counts once
    return true;
}

}  // namespace tandril
