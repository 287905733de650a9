/*
 * Assembles the server: shared services from the options, then the route tables, then the listener
 * that passes its connections to serve_connection. Handlers work on the one Services object owned
 * by Sandbox, which is therefore not copyable and stops the listener before its members are
 * destroyed. Bad options surface as exceptions from the constructors, before start() is called.
 */
#include "sandbox.h"

#include <filesystem>

#include "connection.h"
#include "sample_files.h"
#include "util.h"

namespace tandril::sandbox {

namespace {

// Creates the folder as a side effect. The journal's initialiser is the first to call it, so the
// folder exists before the storage is opened.
std::filesystem::path data_file(const Options& o, const char* name) {
    std::filesystem::create_directories(o.data_dir);
    return std::filesystem::path(o.data_dir) / name;
}

// Maps lower-case host names to their alias, empty when none was given. An --access-host entry
// also adds a host that --host did not name, and a later entry for the same host wins. The first
// "=" splits the pair.
std::map<std::string, std::string> statement_hosts(const Options& o) {
    std::map<std::string, std::string> out;
    for (const auto& host : o.hosts) out[to_lower(host)] = "";
    for (const auto& pair : o.access_hosts) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("--access-host wants HOST=ALIAS, got " + pair);
        out[to_lower(pair.substr(0, eq))] = pair.substr(eq + 1);
    }
    return out;
}

}  // namespace

// Members are initialised in the order services.h declares them, not in the order written here.
// The clock must stay declared before locks and statements, and the signer before statements.
Services::Services(const Options& opts)
    : options(opts),
      journal(data_file(opts, "journal.jsonl"), opts.journal_body_limit),
      storage(std::filesystem::path(opts.data_dir)),
      locks(clock),
      signer(opts.signing_key),
      statements(signer, clock, statement_hosts(opts), opts.signature_ttl),
      sentry(data_file(opts, "sentry.jsonl")),
      settings({{"sentrySampleRate", opts.sentry_sample_rate}}),
      cert{opts.agent_cert, opts.cert_gone} {
    for (const auto& pair : opts.tokens) {
        // The first colon splits the pair, so a token may contain more of them: "ann:x:y" is user
        // "ann" with token "x:y".
        size_t colon = pair.find(':');
        if (colon == std::string::npos || colon + 1 == pair.size())
            throw std::runtime_error("--token wants USER:TOKEN, got " + pair);
        tokens.add(pair.substr(0, colon), pair.substr(colon + 1));
    }
}

nlohmann::json json_body(const Request& request) {
    // With exceptions off, malformed input yields a discarded value, which is no object either, so
    // one check covers both cases.
    auto body = nlohmann::json::parse(request.read_body(), nullptr, false);
    if (!body.is_object()) throw HttpError(400, "expected a JSON object");
    return body;
}

nlohmann::ordered_json ordered_json_body(const Request& request) {
    auto body = nlohmann::ordered_json::parse(request.read_body(), nullptr, false);
    if (!body.is_object()) throw HttpError(400, "expected a JSON object");
    return body;
}

Sandbox::Sandbox(const Options& options)
    : services_(options),
      tls_(options.tls_chain, options.tls_key),
      listener_(options.bind, options.port, options.idle_timeout) {
    // The router takes the first match, so where two tables overlap, the one registered earlier
    // wins.
    add_admin_routes(router_, services_);
    add_cfs_routes(router_, services_);
    add_trust_routes(router_, services_);
    add_oauth_routes(router_, services_);
    add_sentry_routes(router_, services_);
    add_web_page(router_, services_);
    add_demo_page(router_, options);
    add_demo_upload(router_, services_);
    // Before the listener serves anyone, so no request races the check.
    if (options.samples) samples_added_ = add_samples_if_empty(services_.storage);
}

Sandbox::~Sandbox() {
    stop();
}

void Sandbox::start() {
    // The callback captures this, so the object must stay alive until the listener has stopped.
    listener_.start([this](int fd, const std::string& remote) {
        ConnectionContext context{tls_, router_, services_.journal, services_.faults,
                                  services_.stop};
        serve_connection(context, fd, remote);
    });
}

// Runs again from the destructor after an explicit stop(), so both calls must tolerate being
// repeated.
void Sandbox::stop() {
    services_.stop.stop();
    listener_.stop();
}

}  // namespace tandril::sandbox
