#pragma once
// Everything the sandbox's handlers share, built once from the options.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "faults.h"
#include "journal.h"
#include "locks.h"
#include "oauth.h"
#include "options.h"
#include "router.h"
#include "sentry_receiver.h"
#include "signature.h"
#include "stop_signal.h"
#include "storage.h"

namespace tandril::sandbox {

// The certificate endpoint's state: which file it serves, or 410.
struct CertState {
    std::string file;
    bool gone = false;
};

struct Services {
    explicit Services(const Options& opts);

    Options options;
    Clock clock;
    StopSignal stop;
    Journal journal;
    Faults faults;
    Storage storage;
    LockTable locks;
    TokenRegistry tokens;
    DomainSigner signer;
    DomainStatements statements;
    SentryReceiver sentry;

    std::mutex mutex;                                   // guards the three members below
    nlohmann::json settings;                            // the "settings" object of /v5/settings
    nlohmann::json devices = nlohmann::json::object();  // uuid -> last tracking record
    CertState cert;
};

// Route tables, one file each.
void add_cfs_routes(Router& router, Services& services);
void add_trust_routes(Router& router, Services& services);
void add_oauth_routes(Router& router, Services& services);
void add_sentry_routes(Router& router, Services& services);
void add_admin_routes(Router& router, Services& services);
void add_web_page(Router& router, Services& services);
void add_demo_page(Router& router, const Options& options);
void add_demo_upload(Router& router, Services& services);

// The folder the demo page's uploads go to.
inline constexpr const char* kUploadFolder = "/Uploads/";

// Parses a JSON request body (at most 1 MiB); HttpError 400 when it is not
// a JSON object.
nlohmann::json json_body(const Request& request);
nlohmann::ordered_json ordered_json_body(const Request& request);

}  // namespace tandril::sandbox
