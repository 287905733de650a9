#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "app/signal_watcher.h"
#include "core/log/log.h"
#include "engine/engine.h"
#include "engine/log_tag.h"

namespace tandril {

namespace {
// The console control handler runs on a thread of the system's; it only
// asks the engine to exit, as SIGTERM does on POSIX systems.
std::atomic<Engine*> g_engine{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (Engine* engine = g_engine.load()) {
                log::info("Received console event {}: exiting", client_const::CTX_CLIENT,
                          static_cast<int>(event));
                engine->exit();
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
}  // namespace

// Nothing to block: Windows delivers console events on a thread of its own.
void SignalWatcher::block_signals() {}

SignalWatcher::SignalWatcher(Engine& engine) : engine_(engine) {
    g_engine.store(&engine_);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalWatcher::~SignalWatcher() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_engine.store(nullptr);
}

}  // namespace tandril
