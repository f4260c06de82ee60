// SPDX-License-Identifier: MIT
// A JMutex that can be made to fail and that counts how it is used, in
// place of the Common library. It tolerates a thread locking it twice (and
// counts it) so that such a fault shows as a failed check, not a hang.
#include <JMutex.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "TestDoubles.h"

namespace {

std::atomic<bool> g_ThrowInConstructor{false};
std::atomic<bool> g_ThrowInInit{false};
std::atomic<int> g_Held{0};
std::atomic<int> g_SelfLocks{0};
std::atomic<int> g_Alive{0};
std::atomic<long> g_LockCalls{0};

struct SState {
    std::mutex m_Mutex;
    std::condition_variable m_Free;
    std::thread::id m_Owner;
    int m_Depth = 0;
};

}  // namespace

JMutex::JMutex() : m_Handle(nullptr), m_Initialised(false) {
    if (g_ThrowInConstructor) throw std::runtime_error("JMutex construction failed");
    m_Handle = new SState;
    ++g_Alive;
}

JMutex::~JMutex() {
    delete static_cast<SState*>(m_Handle);
    --g_Alive;
}

int JMutex::Init() {
    if (g_ThrowInInit) throw std::runtime_error("JMutex initialisation failed");
    m_Initialised = true;
    return 0;
}

int JMutex::Lock() {
    ++g_LockCalls;
    auto* state = static_cast<SState*>(m_Handle);
    std::unique_lock<std::mutex> lock(state->m_Mutex);
    const auto self = std::this_thread::get_id();
    if (state->m_Depth > 0 && state->m_Owner == self) {
        ++g_SelfLocks;
    } else {
        state->m_Free.wait(lock, [&] { return state->m_Depth == 0; });
        state->m_Owner = self;
    }
    ++state->m_Depth;
    ++g_Held;
    return 0;
}

int JMutex::Unlock() {
    auto* state = static_cast<SState*>(m_Handle);
    std::lock_guard<std::mutex> lock(state->m_Mutex);
    if (state->m_Depth == 0) return -1;
    --g_Held;
    if (--state->m_Depth == 0) {
        state->m_Owner = std::thread::id();
        state->m_Free.notify_one();
    }
    return 0;
}

namespace TestDoubles {
void ThrowInMutexConstructor(bool on) { g_ThrowInConstructor = on; }
void ThrowInMutexInit(bool on) { g_ThrowInInit = on; }
int MutexLocksHeld() { return g_Held; }
long MutexLockCalls() { return g_LockCalls; }
int MutexSelfLocks() { return g_SelfLocks; }
int MutexesAlive() { return g_Alive; }
}  // namespace TestDoubles
