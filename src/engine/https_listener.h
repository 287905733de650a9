#pragma once
// The local HTTPS (or plain HTTP) listener: binds the configured address,
// runs request tools and mounted endpoints, writes the access log, and can
// swap its certificate while it serves (see reload()).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/os/clock.h"
#include "engine/head_deadline.h"
#include "engine/mount.h"
#include "engine/request_tools.h"
#include "engine/server_config.h"
#include "engine/tls_credentials.h"

namespace tandril {

class Bus;

class ListenerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HttpsListener {
  public:
    using ErrorPage = std::function<void(const httplib::Request&, httplib::Response&)>;

    // `clock` times the request heads (config.request_head_timeout_s).
    HttpsListener(ServerConfig config, const RequestTools& tools, std::vector<Mount> mounts,
                  ErrorPage error_page, Clock& clock = SystemClock::instance());
    ~HttpsListener();
    HttpsListener(const HttpsListener&) = delete;
    HttpsListener& operator=(const HttpsListener&) = delete;

    // Subscribes start (priority 75: listening before the tray starts at 80)
    // and stop to the bus.
    void subscribe(Bus& bus);

    // Binds and starts serving; returns once the listener accepts
    // connections. Throws ListenerError when the address is taken or the
    // TLS files do not load. A listener serves one life: after stop() this
    // does nothing, so a stop that overtakes a late start (an exit during
    // the engine's start) is not undone by it.
    void start();
    // Stops accepting; does not wait for the request threads when called
    // from one of them (a request may ask the agent to exit).
    void stop();
    // Waits for the listener and its request threads to end.
    void join();
    bool running() const;
    // The port the listener bound: the configured one, or the free port the
    // system picked for port 0. 0 before the first start has bound.
    int port() const;

    // Loads the TLS files again and presents them to new connections. Files
    // that do not load leave the current certificate in place; returns false
    // then. Nothing to do for a plain HTTP listener.
    bool reload();

    const ServerConfig& config() const { return config_; }

  private:
    std::unique_ptr<httplib::Server> make_server(HeadDeadline& deadline);
    void install_hooks(httplib::Server& server);
    void install_request_hooks(httplib::Server& server);
    void install_answer_hooks(httplib::Server& server);
    // True when the request was answered before routing.
    bool before_routing(const httplib::Request& req, httplib::Response& res);
    void install_routes(httplib::Server& server);
    // The request tools that run before routing and the 405 answer; true
    // when the request is answered.
    bool pre_route(const httplib::Request& req, httplib::Response& res);
    void bind(httplib::Server& server);

    ServerConfig config_;
    const RequestTools& tools_;
    std::vector<Mount> mounts_;
    ErrorPage error_page_;
    std::shared_ptr<CredentialSlot> credentials_;
    Clock& clock_;

    mutable std::mutex mutex_;
    // Made by start(), ended by join() once no connection is left.
    std::unique_ptr<HeadDeadline> head_deadline_;
    std::unique_ptr<httplib::Server> server_;
    bool stopped_ = false;
    int port_ = 0;
    std::thread listen_thread_;
};

}  // namespace tandril
