#pragma once
// The per-user folders and files of the agent. Everything it keeps lives in
// the configuration folder (BroldaTandril under the platform's per-user data
// folder): database, logs, TLS files, the optional "config.txt" and the
// install marker. Files under edit live in the temporary folder (inside the
// configuration folder except on macOS).
//
// Folder functions create what is missing, parents included, unless `create`
// is false. Folders the agent creates are private to the user (mode 0700 on
// Unix); folders that exist already keep their permissions, so a user or an
// installer who chose otherwise is not overruled. A folder that cannot be
// created throws std::filesystem::filesystem_error (or std::runtime_error
// when there is no home folder at all).

#include <filesystem>

namespace tandril {

std::filesystem::path get_config_dir(bool create = true);
// The logs and temporary folders always create the configuration folder on
// the way; `create` decides only about the folder itself.
std::filesystem::path get_log_folder(bool create = true);
std::filesystem::path get_temp_folder(bool create = true);

// Files in the configuration folder (which these create when missing).
std::filesystem::path get_db_path();
std::filesystem::path get_config_file_path();
std::filesystem::path get_cert_path();
std::filesystem::path get_private_key_path();
std::filesystem::path get_install_marker_path();
std::filesystem::path get_key_file_path();

// Creates `path` and its missing parents as private folders (see above).
void make_private_folders(const std::filesystem::path& path);

}  // namespace tandril
