#include "platform/files/PageMemory.h"

#include <sys/mman.h>

namespace PageMemory {

std::byte* take(size_t size) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<std::byte*>(memory);
}

void release(std::byte* buffer, size_t size) {
    if (buffer) ::munmap(buffer, size); // fails only for a range that was never mapped
}

} // namespace PageMemory
