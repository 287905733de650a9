#pragma once
// The Linux desktop thread: one thread that owns a GLib main context and
// runs its loop. Every D-Bus object and call of the desktop code lives
// there; other threads hand it work with post().

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <thread>

namespace tandril::desktop {

class DesktopLoop {
  public:
    // Starts the thread; `setup` runs first on it, inside the loop.
    explicit DesktopLoop(std::function<void()> setup);
    // Stops and joins (see stop()).
    ~DesktopLoop();
    DesktopLoop(const DesktopLoop&) = delete;
    DesktopLoop& operator=(const DesktopLoop&) = delete;

    // Runs `work` on the desktop thread, after the work posted before it.
    // Dropped once stop() has begun.
    void post(std::function<void()> work);
    // Runs `teardown` on the desktop thread after the work already posted,
    // ends the loop and joins the thread. Later calls do nothing. Not to be
    // called on the desktop thread itself.
    void stop(std::function<void()> teardown = {});

    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    GMainContext* context() const { return context_; }

  private:
    void run();
    void invoke(std::function<void()> work);

    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tandril::desktop
