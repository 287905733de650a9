#pragma once
// Watching the file transfers of the file server objects: the desktop shows
// a long download or upload with its progress. The cloud layer only reports;
// whoever sets a watcher decides what to show.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tandril::cloud {

enum class TransferDirection { Download, Upload };

// One transfer. Called on the thread that runs the transfer.
class TransferWatch {
  public:
    virtual ~TransferWatch() = default;
    // Bytes moved so far and the full size (0 while unknown). Called very
    // often (on every piece of data, and about once a second when nothing
    // moves): must be cheap.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // Called once at the end: `ok` when the server took or gave the whole
    // file (status 200).
    virtual void end(bool ok) = 0;
};

using TransferWatcher = std::function<std::unique_ptr<TransferWatch>(TransferDirection direction,
                                                                     const std::string& file_name)>;

// The watcher that the objects of one cache share. Start-up sets it once the
// desktop is up and clears it before the desktop goes away; objects made
// before that see it too.
class TransferWatchers {
  public:
    void set(TransferWatcher watcher);
    // A watch for one transfer, or nullptr when nobody watches.
    std::unique_ptr<TransferWatch> begin(TransferDirection direction,
                                         const std::string& file_name) const;

  private:
    mutable std::mutex mutex_;
    TransferWatcher watcher_;
};

}  // namespace tandril::cloud
