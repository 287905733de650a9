#pragma once
// The program's entry point and start-up sequence.

#include <filesystem>
#include <optional>

#include "engine/server_config.h"

namespace tandril::storage {
class Database;
class Keystore;
}  // namespace tandril::storage
namespace tandril::editing {
struct EditServices;
}

namespace tandril::app {

int main(int argc, char** argv);

// Prepares the local environment before the engine is built: database
// tables, plain-token import, the files under edit left by an earlier run,
// then the TLS files, and the machine's CA in the user's browser databases.
void setup_env(storage::Database& db, storage::Keystore& keystore,
               editing::EditServices& edit_services);

// The listener settings; TLS only when both paths are given.
ServerConfig get_server_config(const std::optional<std::filesystem::path>& cert_path,
                               const std::optional<std::filesystem::path>& key_path);

}  // namespace tandril::app
