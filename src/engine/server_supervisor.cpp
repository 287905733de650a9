/*
 * Follows START and STOP on the bus in an atomic flag and, on GRACEFUL, reloads the listener; the
 * request is ignored while the flag is false or the listener is null.
 */
#include "engine/server_supervisor.h"

#include "engine/https_listener.h"

namespace tandril {

ServerSupervisor::ServerSupervisor(Bus& bus, HttpsListener* listener)
    : bus_(bus), listener_(listener) {}

void ServerSupervisor::subscribe() {
    bus_.subscribe(channel::START, [this] { running_ = true; });
    bus_.subscribe(channel::STOP, [this] { running_ = false; });
    bus_.subscribe(channel::GRACEFUL, [this] { on_graceful(); });
}

void ServerSupervisor::on_graceful() {
    if (!running_ || listener_ == nullptr) return;
    bus_.log("Gracefully restarting HTTP server");
    listener_->reload();
}

}  // namespace tandril
