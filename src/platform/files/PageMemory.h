// Memory for the large buffers of copies and read-backs, taken straight from the system.
#pragma once

#include <cstddef>

namespace PageMemory {

// Page-aligned (fit for O_DIRECT) memory of `size` bytes, or null when none is left. Each
// buffer is its own mapping and goes back to the system when released: the allocator would
// instead start serving buffers of this size from its per-thread heaps once one was freed, and
// keep every thread's share resident after a run. A buffer of 2 MiB or more starts on a 2 MiB
// boundary and is backed by huge pages when the system has them to spare.
std::byte* take(size_t size);
// Gives back what take(size) returned; null is ignored.
void release(std::byte* buffer, size_t size);

} // namespace PageMemory
