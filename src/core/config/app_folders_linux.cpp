// Linux and other Unix systems: everything lives in $HOME/BroldaTandril,
// including the temporary folder.

#include "core/config/app_folders.h"
#include "core/config/file_names.h"

namespace fs = std::filesystem;

namespace tandril::platform {

fs::path config_folder(std::string_view folder_name) {
    return home_folder() / folder_name;
}

fs::path temp_folder(const fs::path& config_dir) {
    return config_dir / client_const::TEMP_FOLDER;
}

}  // namespace tandril::platform
