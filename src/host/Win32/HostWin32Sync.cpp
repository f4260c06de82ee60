// SPDX-License-Identifier: MIT
// Host stand-in for slim locks, condition variables, CreateThread and the
// thread's last error (see HostWin32.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "HostWin32Internal.h"

namespace {

// One lock and one condition for the whole part, as in HostWin32.cpp.
std::mutex g_Mutex;
std::condition_variable g_Changed;
std::map<const void*, unsigned long long> g_Generations;  // CONDITION_VARIABLE -> wakes

struct SCreatedThread {
    bool m_Ended = false;
};
std::map<HANDLE, std::shared_ptr<SCreatedThread>> g_Threads;
std::uintptr_t g_NextThreadHandle = 0x0C000000;
int g_FailThreadCreations = 0;
size_t g_Running = 0;

// Every thread made and not joined yet. A thread is over on Windows when a
// wait on it returns; here it still returns from its routine and exits after
// it says it has ended, so it is joined then (and at the latest when the
// process exits, ended or not: a thread left to end on its own may still be
// running at the exit, its memory held).
struct SJoinable {
    std::shared_ptr<SCreatedThread> m_State;
    std::thread m_Thread;
};
std::vector<SJoinable> g_Joinable;

// Joins the threads that have ended; without g_Mutex held.
void JoinEnded() {
    std::vector<SJoinable> ended;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (std::size_t i = 0; i < g_Joinable.size();) {
            if (g_Joinable[i].m_State->m_Ended) {
                ended.push_back(std::move(g_Joinable[i]));
                g_Joinable.erase(g_Joinable.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (SJoinable& joinable : ended) joinable.m_Thread.join();
}

// At the process's exit: the ended threads are joined, those still running
// are left to the exit, as Windows ends them.
struct SJoinAtExit {
    ~SJoinAtExit() {
        JoinEnded();
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (SJoinable& running : g_Joinable) running.m_Thread.detach();
        g_Joinable.clear();
    }
} g_JoinAtExit;

thread_local DWORD t_LastError = 0;

// A slim lock's state is its own pointer: null free, kHeld taken, kContended
// taken while another thread may wait for it. Taking a free one and giving
// back an uncontended one touch nothing else, as on Windows.
void* const kHeld = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));
void* const kContended = reinterpret_cast<void*>(static_cast<std::uintptr_t>(2));

std::atomic_ref<void*> StateOf(SRWLOCK* srw) { return std::atomic_ref<void*>(srw->Ptr); }

// With g_Mutex held: takes the lock, waiting as long as it is taken.
void Acquire(std::unique_lock<std::mutex>& lock, SRWLOCK* srw) {
    while (StateOf(srw).exchange(kContended) != nullptr) g_Changed.wait(lock);
}

}  // namespace

extern "C" {

void WINAPI AcquireSRWLockExclusive(SRWLOCK* SRWLock) {
    void* free = nullptr;
    if (StateOf(SRWLock).compare_exchange_strong(free, kHeld)) return;
    std::unique_lock<std::mutex> lock(g_Mutex);
    Acquire(lock, SRWLock);
}

void WINAPI ReleaseSRWLockExclusive(SRWLOCK* SRWLock) {
    if (StateOf(SRWLock).exchange(nullptr) != kContended) return;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Changed.notify_all();
}

BOOL WINAPI SleepConditionVariableSRW(CONDITION_VARIABLE* ConditionVariable, SRWLOCK* SRWLock,
                                      DWORD dwMilliseconds, ULONG Flags) {
    if (Flags != 0) return FALSE;
    std::unique_lock<std::mutex> lock(g_Mutex);
    const unsigned long long seen = g_Generations[ConditionVariable];
    StateOf(SRWLock).store(nullptr);
    g_Changed.notify_all();
    const auto woken = [&] { return g_Generations[ConditionVariable] != seen; };
    bool signalled = true;
    if (dwMilliseconds == INFINITE) {
        g_Changed.wait(lock, woken);
    } else {
        signalled = g_Changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), woken);
    }
    Acquire(lock, SRWLock);
    if (!signalled) t_LastError = ERROR_TIMEOUT;
    return signalled ? TRUE : FALSE;
}

void WINAPI WakeAllConditionVariable(CONDITION_VARIABLE* ConditionVariable) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_Generations[ConditionVariable];
    g_Changed.notify_all();
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr || dwCreationFlags != 0) return nullptr;
    auto created = std::make_shared<SCreatedThread>();
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailThreadCreations > 0) {
            --g_FailThreadCreations;
            t_LastError = ERROR_MAX_THRDS_REACHED;
            return nullptr;
        }
        handle = reinterpret_cast<HANDLE>(g_NextThreadHandle++);
        g_Threads[handle] = created;
        ++g_Running;
    }
    JoinEnded();
    std::thread thread([created, lpStartAddress, lpParameter] {
        try {
            lpStartAddress(lpParameter);
        } catch (const SHostWin32ThreadExit&) {
            // FreeLibraryAndExitThread: the routine's frames are unwound.
        }
        HostWin32_DropThisThread();
        std::lock_guard<std::mutex> lock(g_Mutex);
        created->m_Ended = true;
        --g_Running;
        g_Changed.notify_all();
    });
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Joinable.push_back({created, std::move(thread)});
    }
    if (lpThreadId != nullptr) *lpThreadId = 0;  // not needed by any client here
    return handle;
}

DWORD WINAPI GetLastError(void) { return t_LastError; }

DWORD WINAPI GetTickCount(void) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void WINAPI SetLastError(DWORD dwErrCode) { t_LastError = dwErrCode; }

void HostWin32_FailThreadCreations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailThreadCreations = count < 0 ? 0 : count;
}

size_t HostWin32_RunningCreatedThreads(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Running;
}

}  // extern "C"

bool HostWin32Sync_CloseHandle(HANDLE handle, BOOL* result) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_Threads.erase(handle) == 0) return false;
    }
    JoinEnded();
    *result = TRUE;
    return true;
}

bool HostWin32Sync_WaitForSingleObject(HANDLE handle, DWORD milliseconds, DWORD* result) {
    std::unique_lock<std::mutex> lock(g_Mutex);
    auto it = g_Threads.find(handle);
    if (it == g_Threads.end()) return false;
    std::shared_ptr<SCreatedThread> created = it->second;
    if (milliseconds == INFINITE) {
        g_Changed.wait(lock, [&] { return created->m_Ended; });
    } else if (milliseconds != 0) {
        *result = 0xFFFFFFFFu;  // WAIT_FAILED: only zero and INFINITE are supported
        return true;
    }
    *result = created->m_Ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    lock.unlock();
    if (*result == WAIT_OBJECT_0) JoinEnded();  // over, as the wait says
    return true;
}
