#include <malloc.h>
#include <windows.h>

#include "core/os/release_memory.h"

namespace tandril {

void release_free_memory() {
    // The C runtime's heap, then the process heap it sits on.
    ::_heapmin();
    ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace tandril
