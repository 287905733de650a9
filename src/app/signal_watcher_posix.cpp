/*
 * Runs a thread that waits in sigwait and calls the engine for what arrives. The constructor
 * blocks the signals before it starts the thread, and both steps use the set from watched(). The
 * destructor ends the loop with QUIT_WATCHER and joins, so the engine must outlive this object.
 */
#include "app/signal_watcher.h"

#include <csignal>

#include <pthread.h>

#include "core/os/thread_name.h"

#include "core/log/log.h"
#include "engine/engine.h"
#include "engine/log_tag.h"

namespace tandril {

namespace {
// Sent by the destructor to end the watcher.
constexpr int QUIT_WATCHER = SIGUSR2;

sigset_t watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, QUIT_WATCHER);
    return set;
}
}  // namespace

void SignalWatcher::block_signals() {
    sigset_t set = watched();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(Engine& engine) : engine_(engine) {
    block_signals();
    sigset_t set = watched();
    thread_ = std::thread([this, set] {
        set_current_thread_name("SIGNALS");
        while (true) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == QUIT_WATCHER) return;
            if (sig == SIGHUP) {
                log::info("Received SIGHUP: reloading", client_const::CTX_CLIENT);
                engine_.graceful();
                continue;
            }
            log::info("Received signal {}: exiting", client_const::CTX_CLIENT, sig);
            engine_.exit();
        }
    });
}

SignalWatcher::~SignalWatcher() {
    // Directed at the watcher thread alone. It inherited the blocked mask, so the signal stays
    // pending for sigwait; unblocked, SIGUSR2 would by default end the process.
    pthread_kill(thread_.native_handle(), QUIT_WATCHER);
    thread_.join();
}

}  // namespace tandril
