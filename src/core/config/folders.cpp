/*
 * Joins the platform's base folders with the fixed names in client_const and creates folders on
 * demand. Every getter other than get_config_dir() calls it with its default argument, so merely
 * asking for a file's path can create the configuration folder, and can throw.
 */
#include "core/config/folders.h"

#include <system_error>
#include <vector>

#include "core/config/app_folders.h"
#include "core/config/file_names.h"

namespace fs = std::filesystem;

namespace tandril {

void make_private_folders(const fs::path& path) {
    std::vector<fs::path> missing;
    // Walks up to the nearest existing folder, collecting the missing ones deepest first. With
    // /home/u present, /home/u/a/b collects a/b, then a.
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        std::error_code ignored;
        if (fs::is_directory(p, ignored)) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;  // a root that is not there
    }
    // Reversed, because make_private_folder needs an existing parent. Its false answer (the folder
    // appeared in the meantime) is no failure and is dropped.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) platform::make_private_folder(*it);
}

fs::path get_config_dir(bool create) {
    fs::path dir = platform::config_folder(client_const::APP_FOLDER_NAME);
    if (create) make_private_folders(dir);
    return dir;
}

fs::path get_log_folder(bool create) {
    fs::path dir = get_config_dir() / client_const::LOGS_FOLDER;
    if (create) make_private_folders(dir);
    return dir;
}

fs::path get_temp_folder(bool create) {
    fs::path dir = platform::temp_folder(get_config_dir());
    if (create) make_private_folders(dir);
    return dir;
}

fs::path get_db_path() {
    return get_config_dir() / client_const::DB_FNAME;
}

fs::path get_config_file_path() {
    return get_config_dir() / client_const::CONFIG_FNAME;
}

fs::path get_cert_path() {
    return get_config_dir() / client_const::CERT_FNAME;
}

fs::path get_private_key_path() {
    return get_config_dir() / client_const::PRIVATE_KEY_FNAME;
}

fs::path get_install_marker_path() {
    return get_config_dir() / client_const::FNAME_DONE_INSTALL;
}

fs::path get_key_file_path() {
    return get_config_dir() / client_const::KEY_FILE_FNAME;
}

}  // namespace tandril
