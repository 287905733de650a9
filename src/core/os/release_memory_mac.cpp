#include <malloc/malloc.h>

#include "core/os/release_memory.h"

namespace tandril {

void release_free_memory() {
    // All zones; 0 asks for as much as can be given back.
    ::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace tandril
