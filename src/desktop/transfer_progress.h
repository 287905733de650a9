#pragma once
// Long downloads and uploads on the desktop: a transfer that is still
// running after DELAY seconds gets one notification, updated in place with
// its share and sizes at most once every INTERVAL seconds, and replaced by a
// normal one when it ends (done or failed). Short transfers show nothing
// here: the ordinary notifications of the edit cover them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/transfer_watch.h"
#include "core/os/clock.h"
#include "desktop/tray_icon.h"

namespace tandril::desktop {

struct ProgressTiming {
    // Seconds a transfer runs before its notification appears.
    double delay = 2.0;
    // Fewest seconds between two updates of one notification.
    double interval = 1.0;
};

// "3.1" and "7.4 MB": `done` in the unit chosen for `total` (kB, MB or GB,
// one decimal), and `total` with that unit.
std::pair<std::string, std::string> progress_sizes(std::uint64_t done, std::uint64_t total);

class TransferNotifier {
  public:
    // `tray` and `clock` outlive every watch this notifier hands out.
    TransferNotifier(TrayIcon& tray, const Clock& clock, ProgressTiming timing = {});

    // The watch of one transfer (a cloud::TransferWatcher).
    std::unique_ptr<cloud::TransferWatch> watch(cloud::TransferDirection direction,
                                                const std::string& file_name);
    cloud::TransferWatcher as_watcher();

  private:
    TrayIcon& tray_;
    const Clock& clock_;
    ProgressTiming timing_;
    std::atomic<std::uint64_t> next_transfer_{1};
};

}  // namespace tandril::desktop
