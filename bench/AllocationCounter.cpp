// SPDX-License-Identifier: MIT
// Replaces the global operator new and delete with versions that keep the
// count of live bytes: each block carries its size in front of it.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> s_LiveBytes{0};
const std::size_t kHeader = alignof(std::max_align_t);  // keeps the block aligned

}  // namespace

std::size_t BenchAllocation_LiveBytes() { return s_LiveBytes.load(); }

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    s_LiveBytes += size;
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - kHeader;
    s_LiveBytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
