#pragma once
// The process heap (glibc's allocator). Large answers and bodies pass through it
// on their way to and from the page; freed, glibc keeps their pages for reuse
// unless it is told otherwise, and an import of a few hundred megabytes left
// the process that much larger for good.
#include <cstddef>

namespace shell {

// Buffers from 1 MiB up are mapped on their own and go back to the system when
// freed. Called once, before any worker starts.
void set_heap_policy();

// A buffer of `bytes` has just been freed (any thread). Once nothing large has
// passed for a second, the heap hands its free pages back to the system.
void note_large_release(std::size_t bytes);

}  // namespace shell
