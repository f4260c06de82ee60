// SPDX-License-Identifier: MIT
// Host stand-in for event objects and the waits on them (see HostWin32.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "HostWin32Internal.h"

namespace {

// One lock and one condition for all events: a wait on several events
// wakes on a change to any of them.
std::mutex g_Mutex;
std::condition_variable g_Changed;

struct SHostEvent {
    bool m_Manual = false;
    bool m_Signalled = false;
};
std::map<HANDLE, SHostEvent> g_Events;
std::uintptr_t g_NextEventHandle = 0x0E000000;  // apart from the other handles
int g_FailEventCreations = 0;

std::chrono::steady_clock::duration Now() { return std::chrono::steady_clock::now().time_since_epoch(); }

// With g_Mutex held: the index of the first signalled event (and an
// auto-reset one reset), `count` when none is, -1 for a handle that is no
// event.
long TakeSignalled(DWORD count, const HANDLE* handles) {
    for (DWORD i = 0; i < count; ++i) {
        if (g_Events.find(handles[i]) == g_Events.end()) return -1;
    }
    for (DWORD i = 0; i < count; ++i) {
        SHostEvent& event = g_Events[handles[i]];
        if (!event.m_Signalled) continue;
        if (!event.m_Manual) event.m_Signalled = false;
        return static_cast<long>(i);
    }
    return static_cast<long>(count);
}

DWORD Wait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(g_Mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const long index = TakeSignalled(count, handles);
        if (index < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (index < static_cast<long>(count)) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        if (milliseconds == 0) return WAIT_TIMEOUT;  // a look, no wait
        if (milliseconds == INFINITE) {
            g_Changed.wait(lock);
        } else if (g_Changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            const long last = TakeSignalled(count, handles);
            if (last >= 0 && last < static_cast<long>(count)) return WAIT_OBJECT_0 + static_cast<DWORD>(last);
            return WAIT_TIMEOUT;
        }
    }
}

BOOL Set(HANDLE handle, bool signalled) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Events.find(handle);
    if (it == g_Events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    it->second.m_Signalled = signalled;
    g_Changed.notify_all();
    return TRUE;
}

}  // namespace

extern "C" {

ULONGLONG WINAPI GetTickCount64(void) {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailEventCreations > 0) {
        --g_FailEventCreations;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(g_NextEventHandle++);
    SHostEvent& event = g_Events[handle];
    event.m_Manual = bManualReset != FALSE;
    event.m_Signalled = bInitialState != FALSE;
    return handle;
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return Set(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return Set(hEvent, false); }

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || lpHandles == nullptr || bWaitAll != FALSE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return Wait(nCount, lpHandles, dwMilliseconds);
}

void HostWin32_FailEventCreations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailEventCreations = count < 0 ? 0 : count;
}

size_t HostWin32_OpenEvents(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Events.size();
}

}  // extern "C"

bool HostWin32Event_CloseHandle(HANDLE handle, BOOL* result) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Events.erase(handle) == 0) return false;
    g_Changed.notify_all();
    *result = TRUE;
    return true;
}

bool HostWin32Event_WaitForSingleObject(HANDLE handle, DWORD milliseconds, DWORD* result) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_Events.find(handle) == g_Events.end()) return false;
    }
    *result = Wait(1, &handle, milliseconds);
    return true;
}
