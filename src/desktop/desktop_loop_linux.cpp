#include "desktop/desktop_loop_linux.h"

#include <memory>

#include "core/log/log.h"
#include "core/os/thread_name.h"
#include "desktop/log_tag.h"

namespace tandril::desktop {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    auto* work = static_cast<Work*>(data);
    try {
        (*work)();
    } catch (const std::exception& e) {
        log::error("Desktop work failed: {}", client_const::CTX_SYSTRAY, e.what());
    }
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
    std::unique_ptr<Work> owned(static_cast<Work*>(data));
}

}  // namespace

DesktopLoop::DesktopLoop(std::function<void()> setup)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // Queued before anyone else can post: the set-up runs first.
    if (setup) invoke(std::move(setup));
    thread_ = std::thread([this] { run(); });
}

DesktopLoop::~DesktopLoop() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void DesktopLoop::run() {
    set_current_thread_name("DESKTOP");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Whatever was still queued (replies, idle work) is dropped with the
    // sources when the context goes.
    g_main_context_pop_thread_default(context_);
}

void DesktopLoop::invoke(std::function<void()> work) {
    // An idle source, even on the desktop thread itself: work runs in the
    // order posted and never inside the caller. The queued work is owned by
    // the source: freed after it ran, or when the context goes without
    // running it.
    auto owned = std::make_unique<Work>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_work, owned.release(), free_work);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void DesktopLoop::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    invoke(std::move(work));
}

void DesktopLoop::stop(std::function<void()> teardown) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        invoke([this, teardown = std::move(teardown)] {
            if (teardown) teardown();
            g_main_loop_quit(loop_);
        });
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace tandril::desktop
