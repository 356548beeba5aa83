#include "platform/files/PageMemory.h"

#include <cstdint>
#include <sys/mman.h>

namespace PageMemory {

namespace {

constexpr size_t hugePage = size_t(2) << 20;

} // namespace

std::byte* take(size_t size) {
    if (size < hugePage) {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : static_cast<std::byte*>(memory);
    }
    // A large buffer starts on a huge page boundary and asks for huge pages: a transfer past the
    // cache then reaches the device in a few physically contiguous pieces, so each request carries
    // megabytes rather than the few hundred kilobytes that scattered small pages allow.
    const size_t mapped = size + hugePage;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
    if (aligned > start) ::munmap(memory, aligned - start);
    if (const std::uintptr_t end = start + mapped; end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // A hint: without huge pages to spare the buffer is made of small ones, as any other.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<std::byte*>(aligned);
}

void release(std::byte* buffer, size_t size) {
    if (buffer) ::munmap(buffer, size); // fails only for a range that was never mapped
}

} // namespace PageMemory
