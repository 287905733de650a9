#pragma once
// The heartbeat of editing, run by the "MONITOR" background task once a
// second: each tick walks the files under edit, observes each local copy and
// runs one processing run. A server that cannot be reached takes the whole
// agent offline ("pause" on the bus); while offline the local copies are
// still observed every 10 s so that the user hears that saves are waiting,
// and the network watcher brings everything back ("resume") once the server
// answers again.

#include <memory>

#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/network_monitor.h"
#include "editing/offline_throttler.h"
#include "engine/task_handler.h"

namespace tandril::editing {

class Monitor : public TaskHandler {
  public:
    // Starts the network watcher at once.
    Monitor(Bus& bus, TandrilFileStore& store, EditServices& services);
    ~Monitor() override;

    void tick_active() override;
    void tick_passive() override;

    NetworkMonitor& network_monitor() { return *network_; }

  private:
    bool ping();
    void on_network_change(bool online);

    TandrilFileStore& store_;
    OfflineMonitorThrottler throttler_;
    // Written by the monitor thread, read by the watcher thread.
    std::shared_ptr<TandrilFile> failing_file_;
    std::mutex failing_mutex_;
    std::unique_ptr<NetworkMonitor> network_;
};

}  // namespace tandril::editing
