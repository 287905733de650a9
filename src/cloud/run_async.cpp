#include "cloud/run_async.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tandril::cloud::detail {

void set_current_thread_name(const std::string& name) {
#if defined(_WIN32)
    const std::wstring wide(name.begin(), name.end());
    SetThreadDescription(GetCurrentThread(), wide.c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#else
    // Linux refuses names longer than 15 characters (plus the terminating
    // zero) instead of shortening them, so shorten them here.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace tandril::cloud::detail
