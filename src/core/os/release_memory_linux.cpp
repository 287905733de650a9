#include <malloc.h>

#include "core/os/release_memory.h"

namespace tandril {

void release_free_memory() {
    // Every arena, not only the main one, and the free pages inside them.
    ::malloc_trim(0);
}

}  // namespace tandril
