#include "app/startup.h"

#include <exception>
#include <iostream>

#include "app/agent.h"
#include "app/command_line.h"
#include "app/db_objects_store.h"
#include "app/listen_address.h"
#include "app/signal_watcher.h"
#include "cloud/cfs.h"
#include "cloud/http_client/curl_adapter.h"
#include "core/config/app_folders.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/files/unique_fd.h"
#include "core/log/append_file.h"
#include "core/log/log.h"
#include "desktop/notify.h"
#include "desktop/notify_const.h"
#include "editing/cleanup.h"
#include "editing/edit_services.h"
#include "storage/credential_store.h"
#include "storage/db.h"
#include "storage/db_keystore_cipher.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"
#include "storage/log_tag.h"
#include "tandril/build_config.h"
#include "trust/browser_trust.h"
#include "trust/build_values.h"
#include "trust/installed_tls.h"
#include "trust/update_hosts.h"

namespace tandril::app {

ServerConfig get_server_config(const std::optional<std::filesystem::path>& cert_path,
                               const std::optional<std::filesystem::path>& key_path) {
    ServerConfig config;
    config.host = client_const::HOST;
    config.port = client_const::PORT;
    if (cert_path && key_path) {
        config.cert_file = cert_path;
        config.key_file = key_path;
    }
    return config;
}

void setup_env(storage::Database& db, storage::Keystore& keystore,
               editing::EditServices& edit_services) {
    db.create();
    db.alter();
    db.delete_objects();
    try {
        keystore.import_access_tokens();
        if (int n = db.encrypt_plain_cookies(); n > 0)
            log::info("Encrypted the stored cookies of {} users", client_const::CTX_MAIN, n);
    } catch (const storage::CredentialStoreError& e) {
        // Without a credential store no token can be read or written, but the
        // agent still answers and says why; plain tokens stay as they are and
        // are converted at a later start.
        log::error("Cannot import access tokens: {}", client_const::CTX_MAIN, e.what());
    }
    // The edit files left by an earlier run are settled here, before the TLS
    // files are put in place.
    editing::cleanup(edit_services);
    editing::remove_abandoned_downloads(db, get_temp_folder(false));
    storage::DbObjectsStore objects(db);
    const trust::InstalledTls installed = trust::installed_tls_files();
    trust::upgrade(installed, get_private_key_path(), get_cert_path(), objects);
    // A browser database made since the installation lacks the machine's CA.
    trust::trust_installation_ca(installed.ca, build::kCaNickname, platform::home_folder());
}

namespace {

// sysexits.h's EX_IOERR, which Windows lacks.
constexpr int EXIT_HOSTS_IO_ERROR = 74;

int run_hosts_command(const CommandLine& options) {
    try {
        return options.add_hosts ? trust::add_td_hosts_entry() : trust::remove_td_hosts_entry();
    } catch (const std::exception& e) {
        std::cerr << "tandril: cannot update the hosts file: " << e.what() << "\n";
        return EXIT_HOSTS_IO_ERROR;
    }
}

// The terminal's standard error, kept before it becomes the system log, so
// that a failed start (a second agent, say) is also told to the person who
// started the program.
UniqueFd g_console_fd;

void report_fatal(const std::string& message) {
    std::string line = "tandril: fatal: " + message + "\n";
    std::cerr << line << std::flush;
    if (g_console_fd.valid()) append_file::write_all(g_console_fd.get(), line);
}

int run_agent(const CommandLine& options) {
    g_console_fd = UniqueFd(append_file::duplicate_stderr());
    // libcurl's process set-up, before any thread may start a request.
    http::ensure_curl_global_init();
    log::init(options.log_level, get_log_folder());
    storage::Database& db = storage::database();
    db.set_file_facts({[](const std::filesystem::path& p) { return get_lastmtime(p); },
                       [](const std::filesystem::path& p) { return get_checksum(p); }});
    // On a desktop without a keyring the master key lives in an owner-only
    // file; the user hears of it once, when that file is made.
    auto credentials = storage::make_system_credential_store(
        {get_key_file_path(), [](const std::string&) {
             desktop::send_message(notify_const::NoticeKind::NoKeyring, "");
         }});
    storage::DbTokenRows token_rows(db);
    storage::Keystore keystore(*credentials, token_rows, storage::credential_service_name());
    // Cookies are kept encrypted per device with the keystore's scheme; the
    // cipher goes before the keystore does.
    db.set_value_cipher(std::make_shared<storage::KeystoreCipher>(keystore));
    struct CipherReset {
        storage::Database& db;
        ~CipherReset() { db.set_value_cipher(nullptr); }
    } cipher_reset{db};

    // Read once, here; each service gets the settings it needs from it. It
    // comes before the environment set-up because settling the files left
    // by an earlier run needs the file server settings.
    const LocalConfig config = get_local_config();
    // File server objects read each request's token through the keystore;
    // the cache goes before the keystore does.
    cloud::install_brolda_cache(std::make_shared<cloud::BroldaCache>(
        db,
        [&keystore](const std::string& device_id) { return keystore.get_access_token(device_id); },
        cloud::cfs_settings(config)));
    struct CacheReset {
        ~CacheReset() { cloud::install_brolda_cache(nullptr); }
    } cache_reset;

    editing::EditServices edit_services(SystemClock::instance(), db, *cloud::brolda_cache(),
                                        editing::edit_settings(config));
    setup_env(db, keystore, edit_services);
    Agent agent(options, config, edit_services, keystore);
    agent.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SignalWatcher::block_signals();
    auto parsed =
        parse_command_line(argc, argv, std::cout, std::cerr,
                           build::kDevelopmentBuild ? OptionSet::development : OptionSet::release);
    if (!parsed.options) return parsed.exit_status;
    const CommandLine& options = *parsed.options;
    if (options.hosts_command()) return run_hosts_command(options);
    try {
        return run_agent(options);
    } catch (const std::exception& e) {
        report_fatal(e.what());
        return 1;
    } catch (...) {
        report_fatal("unknown error");
        return 1;
    }
}

}  // namespace tandril::app
