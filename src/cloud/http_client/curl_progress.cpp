/*
 * Turns libcurl's signed transfer counters into a TransferCounts for the caller's callback.
 */
#include "cloud/http_client/curl_progress.h"

#include <curl/curl.h>

namespace tandril::http {

namespace {

// A negative value becomes 0 instead of wrapping to a huge unsigned count: -1 gives 0, 512 gives
// 512.
std::uint64_t count(curl_off_t value) {
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// libcurl passes each total before its current count; TransferCounts takes the current count
// first.
int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total,
                curl_off_t up_now) {
    const auto* callback = static_cast<const ProgressCallback*>(user);
    (*callback)(TransferCounts{count(down_now), count(down_total), count(up_now), count(up_total)});
    return 0;  // never aborts the transfer
}

}  // namespace

void set_progress_callback(void* easy, const ProgressCallback* callback) {
    CURL* handle = static_cast<CURL*>(easy);
    // An empty callback counts as none, so on_progress can call it unchecked.
    if (!callback || !*callback) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, callback);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace tandril::http
