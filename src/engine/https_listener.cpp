#include "engine/https_listener.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/log/log.h"
#include "core/os/calendar_time.h"
#include "core/os/child_process.h"
#include "core/os/release_memory.h"
#include "core/os/thread_name.h"
#include "engine/bind_failure.h"
#include "engine/bus.h"
#include "engine/connection.h"
#include "engine/elastic_thread_pool.h"
#include "engine/listen_socket.h"
#include "engine/log_tag.h"
#include "engine/plain_server.h"
#include "engine/request_body.h"
#include "engine/socket_io.h"
#include "engine/tls_head_deadline.h"

namespace tandril {

namespace {

std::string access_entry(const httplib::Request& req, const httplib::Response& res) {
    std::time_t now = std::time(nullptr);
    const std::tm tm = local_tm(now);
    char when[40];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S", &tm);
    auto header = [&](const char* name) {
        auto v = req.get_header_value(name);
        return v.empty() ? std::string("-") : v;
    };
    std::string target = req.target.empty() ? req.path : req.target;
    return (req.remote_addr.empty() ? std::string("-") : req.remote_addr) + " - - [" + when +
           "] \"" + req.method + " " + target + " " + req.version + "\" " +
           std::to_string(res.status) + " " + std::to_string(res.body.size()) + " \"" +
           header("Referer") + "\" \"" + header("User-Agent") + "\"";
}

bool allowed(const Endpoint& e, const std::string& method) {
    for (const auto& m : e.methods)
        if (m == method) return true;
    return false;
}

std::string allow_header(const Endpoint& e) {
    std::string out;
    for (const auto& m : e.methods) out += (out.empty() ? "" : ", ") + m;
    return out;
}

}  // namespace

HttpsListener::HttpsListener(ServerConfig config, const RequestTools& tools,
                             std::vector<Mount> mounts, ErrorPage error_page, Clock& clock)
    : config_(std::move(config)),
      tools_(tools),
      mounts_(std::move(mounts)),
      error_page_(std::move(error_page)),
      credentials_(std::make_shared<CredentialSlot>()),
      clock_(clock) {}

HttpsListener::~HttpsListener() {
    stop();
    join();
}

void HttpsListener::subscribe(Bus& bus) {
    bus.subscribe(
        "start", [this] { start(); }, 75);
    bus.subscribe("stop", [this] { stop(); });
}

std::unique_ptr<httplib::Server> HttpsListener::make_server(HeadDeadline& deadline) {
    if (!config_.tls()) return std::make_unique<PlainServer>(deadline);
    try {
        credentials_->set(TlsCredentials::load(*config_.cert_file, *config_.key_file));
    } catch (const TlsError& e) {
        throw ListenerError(std::string("Cannot load the TLS files: ") + e.what());
    }
    // The certificate is chosen per connection from the slot, so reload()
    // can swap it without stopping the listener.
    auto slot = credentials_;
    auto server = std::make_unique<httplib::SSLServer>([slot, &deadline](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        watch_head_deadline(ctx, deadline);
        // One handshake per connection: the client hello below is where a
        // connection is admitted, once.
        SSL_CTX_set_options(&ctx, SSL_OP_NO_RENEGOTIATION);
        // httplib offers no hook between accept() and the first read; the
        // client hello is the first thing each connection reaches, resumed
        // sessions included (the certificate callback is skipped for those).
        SSL_CTX_set_client_hello_cb(
            &ctx,
            [](SSL* ssl, int* alert, void*) -> int {
                const int fd = SSL_get_fd(ssl);
                if (fd >= 0 && connection::admit(static_cast<std::uintptr_t>(fd), ssl))
                    return SSL_CLIENT_HELLO_SUCCESS;
                // Closed without an answer: not even the alert goes out.
                if (fd >= 0) socket_io::stop(static_cast<std::uintptr_t>(fd));
                *alert = SSL_AD_ACCESS_DENIED;
                return SSL_CLIENT_HELLO_ERROR;
            },
            nullptr);
        SSL_CTX_set_cert_cb(
            &ctx,
            [](SSL* ssl, void* arg) -> int {
                auto current = static_cast<CredentialSlot*>(arg)->get();
                return current && current->apply(ssl) ? 1 : 0;
            },
            slot.get());
        return true;
    });
    if (!server->is_valid()) throw ListenerError("Cannot set up TLS for the local server");
    return server;
}

void HttpsListener::install_hooks(httplib::Server& server) {
    install_request_hooks(server);
    install_answer_hooks(server);
}

// Before a request reaches the tools and its endpoint: bodies past the limit
// and requests of an ended connection are answered here.
void HttpsListener::install_request_hooks(httplib::Server& server) {
    const size_t limit = config_.max_request_body;
    // A client that waits for "100 Continue" learns before it sends a body
    // that is too long.
    server.set_expect_100_continue_handler(
        [limit](const httplib::Request& req, httplib::Response& res) {
            if (!request_body::announced_too_long(req, limit)) return 100;
            res.status = 413;
            request_body::close_after(res);
            return 413;
        });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return before_routing(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
    });
}

bool HttpsListener::before_routing(const httplib::Request& req, httplib::Response& res) {
    // The head has come whole; what follows (its body, the endpoint) has
    // limits of its own.
    connection::head_read();
    // Before any tool: the body has not been read yet and never will be.
    if (request_body::announced_too_long(req, config_.max_request_body)) {
        res.status = 413;
        request_body::close_after(res);
        return true;
    }
    // A request read after its connection ended is never served.
    if (connection::ended()) {
        res.status = 400;
        request_body::close_after(res);
        return true;
    }
    bool answered = pre_route(req, res);
    if (request_body::carries_body(req) &&
        (answered || !request_body::read_by_listener(req.method))) {
        // httplib reads the bodies of PRI requests whole and answers them
        // 400 anyway.
        if (!answered && req.method == "PRI") {
            res.status = 400;
            answered = true;
        }
        request_body::close_after(res);
    }
    return answered;
}

// Once an endpoint, an error or an exception has made the answer, and once
// it is written.
void HttpsListener::install_answer_hooks(httplib::Server& server) {
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        tools_.run(HookPoint::before_finalize, req, res);
        if (res.status == 204 || res.status == 304) {
            // No body, so no body headers (httplib adds Content-Length: 0).
            res.headers.erase("Content-Length");
            res.headers.erase("Content-Type");
        }
        // httplib offers the client another request unless it ends the
        // connection itself; an answer that ends it says so alone.
        if (request_body::closes(res)) res.headers.erase("Keep-Alive");
    });
    // Every error status ends its connection. Many are given before the
    // body is read (httplib's own answers to a request it cannot parse run
    // only this handler, not the pre-routing one), and what follows on such a
    // connection is that body, not a request.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
            request_body::close_after(res);
            error_page_(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (...) {
                log::exception("Unhandled error while serving {} {}", client_const::CTX_CLIENT,
                               req.method, req.path);
            }
            res.status = 500;
        });
    // Runs once each answer has been written, whatever path it took.
    const size_t large = config_.large_exchange;
    server.set_logger([large](const httplib::Request& req, const httplib::Response& res) {
        log::access(access_entry(req, res));
        connection::answered(res);
        // What a large request or answer took is free again by now, but the
        // allocator keeps it (in the arena of this request thread) unless
        // told to give it back.
        if (res.body.size() >= large || req.get_header_value<uint64_t>("Content-Length") >= large ||
            req.has_header("Transfer-Encoding"))
            release_free_memory();
    });
}

bool HttpsListener::pre_route(const httplib::Request& req, httplib::Response& res) {
    if (tools_.run(HookPoint::on_start_resource, req, res)) return true;
    for (const auto& mount : mounts_) {
        for (const auto& e : mount.endpoints) {
            if (req.path == mount.path + "/" + e.name && !allowed(e, req.method)) {
                res.status = 405;
                res.set_header("Allow", allow_header(e));
                return true;
            }
        }
    }
    return false;
}

void HttpsListener::install_routes(httplib::Server& server) {
    using ContentReaderHandler = httplib::Server::HandlerWithContentReader;
    // The tools that run just before an endpoint may rewrite its request, so
    // each endpoint call gets a request of its own.
    using OwnRequestHandler = std::function<void(httplib::Request&, httplib::Response&)>;
    const size_t limit = config_.max_request_body;
    // Bodies are read here, under the limit, instead of by httplib, which
    // would read a chunked body of any length.
    auto with_body = [limit](OwnRequestHandler handler) -> ContentReaderHandler {
        return [limit, handler = std::move(handler)](const httplib::Request& req,
                                                     httplib::Response& res,
                                                     const httplib::ContentReader& reader) {
            auto body = request_body::read(req, reader, limit);
            if (body.outcome != request_body::Body::Outcome::complete) {
                res.status = body.outcome == request_body::Body::Outcome::too_long ? 413 : 400;
                request_body::close_after(res);
                return;
            }
            httplib::Request full = req;
            full.body = std::move(body.text);
            handler(full, res);
        };
    };
    for (const auto& mount : mounts_) {
        for (const auto& e : mount.endpoints) {
            std::string path = mount.path + "/" + e.name;
            OwnRequestHandler handler = [this, &e](httplib::Request& req, httplib::Response& res) {
                if (tools_.run_before_handler(req, res)) return;
                e.handler(req, res);
            };
            auto without_body = [handler](const httplib::Request& req, httplib::Response& res) {
                httplib::Request own = req;
                handler(own, res);
            };
            for (const auto& m : e.methods) {
                if (m == "GET") server.Get(path, without_body);
                if (m == "POST") server.Post(path, with_body(handler));
                if (m == "PUT") server.Put(path, with_body(handler));
                if (m == "DELETE") server.Delete(path, with_body(handler));
                if (m == "PATCH") server.Patch(path, with_body(handler));
                if (m == "OPTIONS") server.Options(path, without_body);
            }
        }
    }
    // Every other path that may carry a body: read it under the limit too,
    // then answer 404 as httplib would.
    auto not_found = with_body([](httplib::Request&, httplib::Response& res) { res.status = 404; });
    const std::string any = ".*";
    server.Post(any, not_found);
    server.Put(any, not_found);
    server.Delete(any, not_found);
    server.Patch(any, not_found);
}

void HttpsListener::bind(httplib::Server& server) {
    // Rebinding right after a stop works, while a second agent gets "address
    // in use" instead of silently sharing the port.
    server.set_socket_options([](auto sock) {  // httplib's socket_t: int, or SOCKET on Windows
        prepare_listen_socket(static_cast<std::uintptr_t>(sock));
    });
    server.set_tcp_nodelay(true);
    // Only a backstop: the hooks above refuse such bodies before httplib
    // would read them.
    server.set_payload_max_length(config_.max_request_body);
    server.set_keep_alive_max_count(config_.keep_alive_max_count);
    server.set_keep_alive_timeout(config_.keep_alive_timeout_s);
    size_t max_threads = config_.max_request_threads;
    // httplib takes ownership of the queue it gets from this factory.
    server.new_task_queue = [max_threads] {
        return std::make_unique<ElasticThreadPool>(
                   ElasticThreadPool::Limits{2, max_threads, std::chrono::seconds(30)})
            .release();
    };
    // Port 0 takes a free port, which the system names.
    int bound = -1;
    if (config_.port == 0)
        bound = server.bind_to_any_port(config_.host);
    else if (server.bind_to_port(config_.host, config_.port))
        bound = config_.port;
    if (bound < 0) {
        throw ListenerError("Cannot listen on " + config_.host + ":" +
                            std::to_string(config_.port) + ": " +
                            bind_failure(config_.host, config_.port));
    }
    port_ = bound;
}

void HttpsListener::start() {
    std::lock_guard lock(mutex_);
    if (server_ || stopped_) return;
    if (!head_deadline_)
        head_deadline_ = std::make_unique<HeadDeadline>(config_.request_head_timeout_s, clock_);
    auto server = make_server(*head_deadline_);
    install_hooks(*server);
    install_routes(*server);
    bind(*server);
    httplib::Server* raw = server.get();
    listen_thread_ = std::thread([raw] {
        set_current_thread_name("LISTENER");
        raw->listen_after_bind();
    });
    // stop() is ignored until the server says it runs, so wait for that.
    while (!raw->is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    server_ = std::move(server);
    log::info("Serving on {}{}:{}", client_const::CTX_ENGINE,
              config_.tls() ? "https://" : "http://", config_.host, port_);
}

void HttpsListener::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (server_ && server_->is_running()) {
        server_->stop();
        log::info("Stopped serving on {}:{}", client_const::CTX_ENGINE, config_.host, port_);
    }
}

void HttpsListener::join() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        t = std::move(listen_thread_);
    }
    if (t.joinable()) t.join();
    std::lock_guard lock(mutex_);
    server_.reset();
    // After the server: its connections are watched until they close.
    head_deadline_.reset();
}

int HttpsListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool HttpsListener::running() const {
    std::lock_guard lock(mutex_);
    return server_ && server_->is_running();
}

bool HttpsListener::reload() {
    if (!config_.tls()) return true;
    try {
        auto fresh = TlsCredentials::load(*config_.cert_file, *config_.key_file);
        credentials_->set(std::move(fresh));
        log::info("Loaded the TLS certificate again from {!r}", client_const::CTX_ENGINE,
                  config_.cert_file->string());
        return true;
    } catch (const TlsError& e) {
        log::error("Kept the current TLS certificate: {}", client_const::CTX_ENGINE, e.what());
        return false;
    }
}

}  // namespace tandril
