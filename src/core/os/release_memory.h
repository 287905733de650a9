#pragma once
// Gives the operating system back the heap memory the program has freed.
// The allocator keeps freed memory for later use, and keeps it per thread
// (glibc has an arena per request thread): after one large request the
// agent would otherwise stay that large for good. Costs a walk over the
// heap, so it is called after large work only.

namespace tandril {

void release_free_memory();

}  // namespace tandril
