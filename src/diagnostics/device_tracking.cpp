/*
 * Each active tick walks the accounts through for_each_account and posts their device records one
 * after another on the calling thread.
 */
#include "diagnostics/device_tracking.h"

#include <utility>

namespace tandril::diagnostics {

Tracking::Tracking(Bus& bus, storage::Database& db, BroldaSource brolda)
    : TaskHandler(bus), db_(db), brolda_(std::move(brolda)) {}

void Tracking::tick_active() {
    for_each_account(db_, brolda_, [](cloud::Brolda& b) { b.post_device_tracking_info(); });
}

}  // namespace tandril::diagnostics
