#pragma once
// The endpoints object of the local web API, mounted at "/tandril": the
// page asks for the version, starts an edit, polls for files whose view must
// be refreshed, hands over an access token after the user authorised the
// agent, and can stop the agent. Each endpoint is one row of routes(): its
// name, methods, handler and the rule its body must pass; the listener's
// mount and the validate tool's rules are both read from there. Starting an
// edit is the editing engine's (editing/edit_start.h): the endpoint reads
// the request, keeps double clicks to one edit, and writes the answer.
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
#include <vector>

#include "api/edit_gate.h"
#include "api/rules.h"
#include "api/validate_tool.h"
#include "api/validators.h"
#include "core/text/json_text.h"
#include "desktop/open_file.h"
#include "editing/edit_start.h"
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
    // Whether a host is one of the page's signed domains (the edit body's
    // "cfs_url" rule).
    DomainCheck domain_check;
};

class Endpoints {
  public:
    explicit Endpoints(EndpointServices services);

    // The endpoints with their methods, for the listener.
    Mount mount();
    // The body rules of the endpoints that declare one, by request path, for
    // the validate tool.
    BodyRules body_rules() const;

    void version(const httplib::Request& req, httplib::Response& res);
    void terminate(const httplib::Request& req, httplib::Response& res);
    void oauth(const httplib::Request& req, httplib::Response& res);
    void status(const httplib::Request& req, httplib::Response& res);
    void edit(const httplib::Request& req, httplib::Response& res);

    // The redirect target of oauth: the CFS URL, then `redirect_url`
    // percent-encoded, always as a path of that host.
    static std::string oauth_redirect_target(const std::string& cfs_url,
                                             const std::string& redirect_url);

  private:
    using Handler = void (Endpoints::*)(const httplib::Request&, httplib::Response&);
    // One endpoint: where it answers, its methods, its handler and the rule
    // its body must pass (checked by the validate tool before the handler
    // runs, which then reads the checked body).
    struct Route {
        std::string name;
        std::vector<std::string> methods;
        Handler handler;
        std::optional<Rule> body_rule;
    };
    // Every endpoint, in one place: a new endpoint is one row here.
    std::vector<Route> routes() const;

    void answer_edit(const editing::EditStartResult& result, const std::string& cfs_url,
                     httplib::Response& res, EditGate::Pass& pass);
    // The CFS URL of the edit that asked `device_id` for a token, where the
    // oauth hand-over sends the page back.
    void remember_device(const std::string& device_id, const std::string& cfs_url);
    std::optional<std::string> remembered_cfs_url(const std::string& device_id);

    EndpointServices services_;
    const std::vector<Route> routes_;
    EditGate edit_gate_;
    std::mutex device_mutex_;
    std::map<std::string, std::string> device_fs_map_;
};

}  // namespace tandril::api
