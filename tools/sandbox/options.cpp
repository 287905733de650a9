/*
 * Turns argv into a filled Options structure with CLI11. The three add_ helpers bind options
 * straight to the structure's fields, so parsing writes into the caller's object and the values it
 * already holds serve as defaults. parse_options registers, parses and reports errors.
 * resolve_devkit_paths has to run after it, because it takes an empty path to mean that the option
 * was not given.
 */
#include "options.h"

// g++ 12 reports a false -Wnull-dereference inside CLI11's inlined string
// helpers; the code is the library's, so silence it for this file only.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

namespace tandril::sandbox {

namespace {

// capture_default_str copies the field's value into the help text at registration, so the defaults
// must already be in the structure here.
void add_network(CLI::App& app, Options& o) {
    app.add_option("--bind", o.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", o.port,
                   "HTTPS port; 443 because the agent fetches domain statements from its "
                   "origin's default port; 0 picks a free port")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--port-file", o.port_file,
                   "once listening, write the bound port (one line) to this file; with "
                   "--port 0 this tells a test harness which port was picked");
    // No capture_default_str here: parse_options empties the list before parsing and puts the
    // default back afterwards, so the help text names the default by hand.
    app.add_option("--host", o.hosts,
                   "host name this sandbox answers for and signs a domain statement for; "
                   "repeat for more (default acme.localhost)")
        ->take_all();
    // The form is not checked while parsing. statement_hosts splits the value when the services
    // are built and throws if there is no "=".
    app.add_option("--access-host", o.access_hosts,
                   "HOST=ALIAS: the accessUrl that HOST's domain statement names; repeatable");
    app.add_option("--idle-timeout", o.idle_timeout,
                   "seconds a connection may stay silent before it is closed")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
}

// The key and certificate paths stay empty unless given. Their real defaults depend on the devkit
// folder, which is known only after parsing, so the help texts describe them in words.
void add_files(CLI::App& app, Options& o) {
    app.add_option("--data", o.data_dir, "data folder: file versions, request journal, Sentry log")
        ->capture_default_str();
    app.add_option("--devkit", o.devkit_dir,
                   "development trust kit folder (default: devkit/ beside the binary)");
    app.add_option("--tls-chain", o.tls_chain,
                   "TLS certificate chain (default DEVKIT/sandbox-chain.pem)");
    app.add_option("--tls-key", o.tls_key, "TLS private key (default DEVKIT/sandbox-key.pem)");
    app.add_option("--signing-key", o.signing_key,
                   "P-384 private key for domain statements (default DEVKIT/signing-key.pem)");
    app.add_option(
        "--agent-cert", o.agent_cert,
        "certificate chain served by /tandril/2.X/cert (default DEVKIT/agent-chain.pem)");
}

void add_behaviour(CLI::App& app, Options& o) {
    app.add_flag("--cert-gone", o.cert_gone,
                 "answer 410 on the certificate endpoint from the start");
    app.add_option("--signature-ttl", o.signature_ttl,
                   "seconds from now to a domain statement's expiration")
        ->capture_default_str();
    app.add_option("--sentry-sample-rate", o.sentry_sample_rate,
                   "sentrySampleRate in the /v5/settings answer")
        ->capture_default_str();
    // The USER:TOKEN form is checked by the Services constructor, not here, so a malformed value
    // still passes parse_options.
    app.add_option("--token", o.tokens,
                   "USER:TOKEN: an access token valid from the start; repeatable");
    app.add_option("--agent-url", o.agent_url,
                   "the agent's local service URL, where /oauth/authorize sends the browser")
        ->capture_default_str();
    app.add_option("--max-lock-timeout", o.max_lock_timeout,
                   "largest lock_timeout (seconds) a lock request may ask for")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    app.add_option("--journal-body-limit", o.journal_body_limit,
                   "request bodies up to this many bytes are written into the journal")
        ->capture_default_str();
    app.add_flag("--quiet", o.quiet, "do not print the start-up lines");
    app.add_flag("--samples", o.samples,
                 "when the store holds no file, add sample documents under /Samples/ (a text "
                 "note, an .odt and a .docx); a store with any file is left as it is");
    // Both bounds are spelled as uint64_t because the upper one, 1 << 40 or 1099511627776 bytes,
    // does not fit a 32-bit int and Range needs one common type. The default, 32 << 20, is
    // 33554432 bytes.
    app.add_option("--upload-limit", o.upload_limit,
                   "largest file (bytes) the demo page's \"Add a file\" accepts")
        ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 40))
        ->capture_default_str();
}

}  // namespace

// A returned value means the caller must exit with it. In that case the structure may be half
// filled and the host list may lack its default.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    CLI::App app{"tandril-sandbox: a cloud file server for developing and testing the agent"};
    app.name("tandril-sandbox");
    add_network(app, options);
    add_files(app, options);
    add_behaviour(app, options);
    // Clearing the list lets an empty list after parsing mean that no --host was given. Given
    // hosts then replace the default instead of joining it: "--host a.test" yields just a.test,
    // and no option yields acme.localhost.
    std::vector<std::string> default_hosts = options.hosts;
    options.hosts.clear();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing as well, with exit code 0. app.exit prints the help
        // text and returns that 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        // make_usage belongs to the concrete Formatter, while get_formatter returns a pointer to
        // its base class, hence the cast. It works because the app keeps CLI11's default
        // formatter.
        auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
        std::cerr << formatter->make_usage(&app, app.get_name()) << app.get_name()
                  << ": error: " << e.what() << "\n";
        // One status stands for every usage error, in place of CLI11's separate code for each
        // kind.
        return 2;
    }
    if (options.hosts.empty()) options.hosts = default_hosts;
    return std::nullopt;
}

// Each path is filled on its own, so a single file can be swapped while the rest come from the
// kit. With "--devkit /k --tls-key /x/key.pem" the key stays /x/key.pem and the chain becomes
// /k/sandbox-chain.pem. Whether the files exist is not checked here.
void resolve_devkit_paths(Options& o, const std::string& argv0) {
    namespace fs = std::filesystem;
    if (o.devkit_dir.empty()) {
        std::error_code ec;
        // The link names the running binary even when the shell found it through PATH and argv0 is
        // a bare name. The error_code overload keeps a failed read from throwing, and argv0, taken
        // relative to the working directory, is then the fallback.
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) exe = fs::absolute(argv0);
        o.devkit_dir = (exe.parent_path() / "devkit").string();
    }
    fs::path kit = o.devkit_dir;
    if (o.tls_chain.empty()) o.tls_chain = (kit / "sandbox-chain.pem").string();
    if (o.tls_key.empty()) o.tls_key = (kit / "sandbox-key.pem").string();
    if (o.signing_key.empty()) o.signing_key = (kit / "signing-key.pem").string();
    if (o.agent_cert.empty()) o.agent_cert = (kit / "agent-chain.pem").string();
}

}  // namespace tandril::sandbox
