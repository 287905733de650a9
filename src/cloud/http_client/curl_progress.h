#pragma once
// Wires a progress callback into a libcurl easy handle (kept apart from the
// adapter so that the transfer options stay in one place there).

#include "cloud/http_client/transfer_progress.h"

namespace tandril::http {

// With a callback, libcurl calls it through CURLOPT_XFERINFOFUNCTION for the
// whole transfer; `callback` must outlive the transfer. Without one the
// progress meter stays off. `easy` is a CURL*.
void set_progress_callback(void* easy, const ProgressCallback* callback);

}  // namespace tandril::http
