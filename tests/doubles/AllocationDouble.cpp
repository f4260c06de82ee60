// SPDX-License-Identifier: MIT
// Replaces the global operator new so that tests can make allocations fail.
#include <atomic>
#include <cstdlib>
#include <new>

#include "TestDoubles.h"

namespace {
std::atomic<int> g_Skip{0};
std::atomic<int> g_Fail{0};
std::atomic<long> g_Count{0};

void* Allocate(std::size_t size) {
    ++g_Count;
    if (g_Fail.load() > 0) {
        if (g_Skip.load() > 0) {
            --g_Skip;
        } else {
            --g_Fail;
            throw std::bad_alloc();
        }
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace TestDoubles {
void FailAllocations(int skip, int count) {
    g_Skip = skip;
    g_Fail = count;
}
long Allocations() { return g_Count; }
}  // namespace TestDoubles
