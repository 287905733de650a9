#include <pthread.h>

#include "core/os/thread_name.h"

namespace tandril {

void set_current_thread_name(const std::string& name) {
    // macOS names only the calling thread, up to 63 bytes.
    pthread_setname_np(name.substr(0, 63).c_str());
}

std::string current_thread_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace tandril
