// macOS: the configuration folder is ~/Library/BroldaTandril, and files under
// edit live apart from it in ~/.tandril.

#include "core/config/app_folders.h"

namespace fs = std::filesystem;

namespace tandril::platform {

fs::path config_folder(std::string_view folder_name) {
    return home_folder() / "Library" / folder_name;
}

fs::path temp_folder(const fs::path& /*config_dir*/) {
    return home_folder() / ".tandril";
}

}  // namespace tandril::platform
