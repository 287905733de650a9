/*
 * Guards one shared watcher with a mutex, so it can be replaced while transfers start on other
 * threads.
 */
#include "cloud/transfer_watch.h"

namespace tandril::cloud {

void TransferWatchers::set(TransferWatcher watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
}

std::unique_ptr<TransferWatch> TransferWatchers::begin(TransferDirection direction,
                                                       const std::string& file_name) const {
    // Stays locked during the watcher call, so the watcher must not call set() or begin() itself.
    std::lock_guard lock(mutex_);
    return watcher_ ? watcher_(direction, file_name) : nullptr;
}

}  // namespace tandril::cloud
