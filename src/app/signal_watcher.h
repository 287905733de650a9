#pragma once
// Turns SIGINT/SIGTERM into an orderly engine exit and SIGHUP into a
// graceful restart (the listener loads its certificate again). The signals
// are blocked in every thread and taken by one watcher thread with sigwait,
// so no handler ever runs in async-signal context.
//
// Construct it on the main thread before any other thread starts: threads
// inherit the blocked mask.

#include <thread>

namespace tandril {

class Engine;

class SignalWatcher {
  public:
    explicit SignalWatcher(Engine& engine);
    // Blocks the watched signals in the calling thread; call it first thing
    // on the main thread so every later thread inherits the mask.
    static void block_signals();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    Engine& engine_;
    std::thread thread_;
};

}  // namespace tandril
