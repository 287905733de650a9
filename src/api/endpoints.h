#pragma once
// The endpoints object of the local web API, mounted at "/tandril": the
// page asks for the version, starts an edit, polls for files whose view must
// be refreshed, hands over an access token after the user authorised the
// agent, and can stop the agent.
//
// Requests run on the listener's threads, several at once. The only state
// of its own is the device-to-CFS-URL map (under its lock) and the edit gate;
// the database, the keystore and the file store guard themselves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/edit_gate.h"
#include "core/text/json_text.h"
#include "desktop/open_file.h"
#include "engine/mount.h"

namespace tandril::storage {
class Database;
class Keystore;
}  // namespace tandril::storage
namespace tandril::cloud {
class BroldaCache;
}
namespace tandril::editing {
struct EditServices;
class TandrilFileStore;
}  // namespace tandril::editing

namespace tandril::api {

struct EndpointServices {
    storage::Database& db;
    storage::Keystore& keystore;
    cloud::BroldaCache& cfs;
    editing::TandrilFileStore& store;
    editing::EditServices& edit;
    // Where edit folders are made.
    std::function<std::filesystem::path()> temp_folder;
    desktop::FileOpener open_file;
    // Asks the engine to exit (orderly: "stop", then "exit").
    std::function<void()> exit_engine;
    // Ends the process at once (terminate with force).
    std::function<void()> force_exit;
};

class Endpoints {
  public:
    explicit Endpoints(EndpointServices services);

    // The endpoints with their methods, for the listener.
    Mount mount();

    void version(const httplib::Request& req, httplib::Response& res);
    void terminate(const httplib::Request& req, httplib::Response& res);
    void oauth(const httplib::Request& req, httplib::Response& res);
    void status(const httplib::Request& req, httplib::Response& res);
    void edit(const httplib::Request& req, httplib::Response& res);

    // The redirect target of oauth: the CFS URL, then `redirect_url`
    // percent-encoded, always as a path of that host.
    static std::string oauth_redirect_target(const std::string& cfs_url,
                                             const std::string& redirect_url);
    // The name of an edit's local copy: the last element of its checked
    // "fs_path". The path rule leaves no "/", "\\", ":", control character,
    // "." or ".." element in it, so the name stays inside its edit folder.
    static std::string local_file_name(const std::string& cfs_path);

  private:
    void edit_body(const Json& body, httplib::Response& res, EditGate::Pass& pass);
    void remember_device(const std::string& device_id, const std::string& cfs_url);

    EndpointServices services_;
    EditGate edit_gate_;
    std::mutex device_mutex_;
    std::map<std::string, std::string> device_fs_map_;
};

}  // namespace tandril::api
