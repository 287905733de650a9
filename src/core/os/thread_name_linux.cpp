#include <pthread.h>

#include "core/os/thread_name.h"

namespace tandril {

void set_current_thread_name(const std::string& name) {
    // pthread_setname_np refuses names over 15 characters plus the zero.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace tandril
