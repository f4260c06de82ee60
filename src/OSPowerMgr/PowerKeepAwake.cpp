// SPDX-License-Identifier: MIT
// Keeping the machine awake. Each request is a power request of its own
// where the system has them (PowerCreateRequest, so that powercfg /requests
// names its reason). Otherwise it takes a share of what the library's keeper
// thread holds with SetThreadExecutionState: that call holds the machine for
// the calling thread alone, so one thread holds the union of the outstanding
// fallback requests, whichever threads begin and end them, and ends when none
// remains.
//
// The keeper holds a reference on this module while it runs and ends with
// FreeLibraryAndExitThread, as the library thread does: a client's
// FreeLibrary leaves the module loaded until the last fallback request has
// ended, and no code of the module runs after the module may go.
#include "PowerKeepAwake.h"

#include <cstdint>

#include "OSPowerMgrC.h"
#include "OSPowerMgrPlatform.h"
#include "PowerLastError.h"
#include "PowerProcAddress.h"

typedef HANDLE(WINAPI* PowerKeepAwake_CreateFn)(REASON_CONTEXT* context);
typedef BOOL(WINAPI* PowerKeepAwake_RequestFn)(HANDLE request, POWER_REQUEST_TYPE type);

// What the caller holds is a number, never an address: the registry below
// answers for it, so a foreign pointer is never dereferenced and a request
// ended once is never mistaken for a newer one at the same address.
struct OSPM_KeepAwake;

namespace {

struct SKeepAwakeRequest {
    SKeepAwakeRequest* m_Next;
    SKeepAwakeRequest* m_Prev;
    std::uintptr_t m_Token;
    bool m_Display;    // the display too (and with it the system)
    HANDLE m_Request;  // the power request; null on the fallback
    PowerKeepAwake_RequestFn m_Clear;
};

// Constant-initialised: loading runs no code.
SRWLOCK s_Lock = SRWLOCK_INIT;
CONDITION_VARIABLE s_WorkChanged = CONDITION_VARIABLE_INIT;  // for the keeper
CONDITION_VARIABLE s_Applied = CONDITION_VARIABLE_INIT;      // for its waiters
SKeepAwakeRequest* s_Live = nullptr;  // every outstanding request
std::uintptr_t s_LastToken = 1;
unsigned int s_SystemShares = 0;   // fallback requests for the system alone
unsigned int s_DisplayShares = 0;  // fallback requests for the display
unsigned long long s_Wanted = 0;   // generation of the union asked for
unsigned long long s_Done = 0;     // generation the keeper has applied
bool s_DoneTaken = true;           // whether the system took it
DWORD s_DoneError = 0;             // when it did not: the keeper's last error (0: none)
HANDLE s_Keeper = nullptr;         // the keeper, while it runs
HANDLE s_Leaving = nullptr;        // a keeper that let go and is ending

const POWER_REQUEST_TYPE kRequestTypes[] = {PowerRequestSystemRequired,
                                            PowerRequestDisplayRequired};

class CKeepAwakeLock {
public:
    CKeepAwakeLock() noexcept { AcquireSRWLockExclusive(&s_Lock); }
    ~CKeepAwakeLock() { ReleaseSRWLockExclusive(&s_Lock); }
    CKeepAwakeLock(const CKeepAwakeLock&) = delete;
    CKeepAwakeLock& operator=(const CKeepAwakeLock&) = delete;
};

// ---- the registry (s_Lock held) -------------------------------------------

SKeepAwakeRequest* PowerKeepAwake_Find(std::uintptr_t token) noexcept {
    for (SKeepAwakeRequest* request = s_Live; request != nullptr; request = request->m_Next) {
        if (request->m_Token == token) return request;
    }
    return nullptr;
}

// Odd numbers, so that no object of the caller's but a char could sit at
// one; skips the few still in use after a wrap-around.
void PowerKeepAwake_Link(SKeepAwakeRequest& request) noexcept {
    do {
        s_LastToken += 2;
    } while (s_LastToken == 1 || PowerKeepAwake_Find(s_LastToken) != nullptr);
    request.m_Token = s_LastToken;
    request.m_Prev = nullptr;
    request.m_Next = s_Live;
    if (s_Live != nullptr) s_Live->m_Prev = &request;
    s_Live = &request;
}

void PowerKeepAwake_Unlink(SKeepAwakeRequest& request) noexcept {
    if (request.m_Prev != nullptr) {
        request.m_Prev->m_Next = request.m_Next;
    } else {
        s_Live = request.m_Next;
    }
    if (request.m_Next != nullptr) request.m_Next->m_Prev = request.m_Prev;
}

EXECUTION_STATE PowerKeepAwake_FallbackState() noexcept {
    if (s_DisplayShares != 0) return ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
    return s_SystemShares != 0 ? ES_SYSTEM_REQUIRED : 0;
}

void PowerKeepAwake_Share(const SKeepAwakeRequest& request, bool take) noexcept {
    unsigned int& shares = request.m_Display ? s_DisplayShares : s_SystemShares;
    shares = take ? shares + 1 : shares - 1;
}

// ---- the keeper -------------------------------------------------------------

// Not noexcept: on the host the exit of the thread unwinds its frame.
DWORD WINAPI PowerKeepAwake_Keeper(LPVOID module) {
    AcquireSRWLockExclusive(&s_Lock);
    for (;;) {
        const unsigned long long generation = s_Wanted;
        const EXECUTION_STATE state = PowerKeepAwake_FallbackState();
        // With nothing to hold this clears the thread's state before it ends.
        // Its documentation promises no last error: none is read as none.
        SetLastError(ERROR_SUCCESS);
        s_DoneTaken = SetThreadExecutionState(ES_CONTINUOUS | state) != 0;
        s_DoneError = s_DoneTaken ? 0 : GetLastError();
        s_Done = generation;
        WakeAllConditionVariable(&s_Applied);
        if (state == 0) break;
        while (s_Wanted == generation) SleepConditionVariableSRW(&s_WorkChanged, &s_Lock, INFINITE, 0);
    }
    s_Leaving = s_Keeper;
    s_Keeper = nullptr;
    ReleaseSRWLockExclusive(&s_Lock);
    // The module's code runs no more once the reference is given up.
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

// With s_Lock held: a keeper, with its own reference on this module, taken
// here so that the module cannot go between the start and its first step.
HANDLE PowerKeepAwake_StartKeeper(SPowerReason* reason) noexcept {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&s_Lock), &module)) {
        PowerReason_Failed(reason, "GetModuleHandleExW");
        return nullptr;
    }
    const HANDLE keeper = CreateThread(nullptr, 0, PowerKeepAwake_Keeper, module, 0, nullptr);
    if (keeper == nullptr) {
        PowerReason_Failed(reason, "CreateThread");  // before FreeLibrary can change the code
        FreeLibrary(module);
    }
    return keeper;
}

// Called with s_Lock held, which it releases: has the keeper hold the union
// of the fallback requests as it is now, starting one if need be, and waits
// until it does. A keeper that let go is waited for, so that none still runs
// this module's code once the last end has returned. Gives whether the
// system took the state, and `reason` (if any) says which call did not.
bool PowerKeepAwake_ApplyAndUnlock(SPowerReason* reason = nullptr) noexcept {
    const unsigned long long generation = ++s_Wanted;
    bool taken = true;
    if (s_Keeper == nullptr && PowerKeepAwake_FallbackState() != 0) {
        s_Keeper = PowerKeepAwake_StartKeeper(reason);
        taken = s_Keeper != nullptr;
    } else if (s_Keeper != nullptr) {
        WakeAllConditionVariable(&s_WorkChanged);
    }
    if (s_Keeper != nullptr) {
        while (s_Done < generation) SleepConditionVariableSRW(&s_Applied, &s_Lock, INFINITE, 0);
        taken = s_DoneTaken;
        if (!taken) PowerReason_FailedWith(reason, "SetThreadExecutionState", s_DoneError);
    }
    const HANDLE leaving = s_Leaving;
    s_Leaving = nullptr;
    ReleaseSRWLockExclusive(&s_Lock);
    if (leaving != nullptr) {
        WaitForSingleObject(leaving, INFINITE);
        CloseHandle(leaving);
    }
    return taken;
}

// ---- the two ways -----------------------------------------------------------

void PowerKeepAwake_ClearRequest(const SKeepAwakeRequest& request) noexcept {
    for (int type = request.m_Display ? 1 : 0; type >= 0; --type) {
        request.m_Clear(request.m_Request, kRequestTypes[type]);
    }
    CloseHandle(request.m_Request);
}

// A power request of its own; false where the system has none to give or
// refuses one of its types (then nothing of it is left).
bool PowerKeepAwake_BeginRequest(SKeepAwakeRequest& request, const wchar_t* reason) noexcept {
    // kernel32 has them from Windows 7 on: the module must load without them.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return false;
    const auto create = PowerMgr_ProcAddress<PowerKeepAwake_CreateFn>(kernel32, "PowerCreateRequest");
    const auto set = PowerMgr_ProcAddress<PowerKeepAwake_RequestFn>(kernel32, "PowerSetRequest");
    const auto clear = PowerMgr_ProcAddress<PowerKeepAwake_RequestFn>(kernel32, "PowerClearRequest");
    if (create == nullptr || set == nullptr || clear == nullptr) return false;

    REASON_CONTEXT context = {};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    // The system copies the string.
    context.Reason.SimpleReasonString = const_cast<wchar_t*>(reason);
    const HANDLE handle = create(&context);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const int wanted = request.m_Display ? 2 : 1;
    int setCount = 0;
    while (setCount < wanted && set(handle, kRequestTypes[setCount])) ++setCount;
    if (setCount < wanted) {
        while (setCount > 0) clear(handle, kRequestTypes[--setCount]);
        CloseHandle(handle);
        return false;
    }
    request.m_Request = handle;
    request.m_Clear = clear;
    CKeepAwakeLock lock;
    PowerKeepAwake_Link(request);
    return true;
}

bool PowerKeepAwake_BeginFallback(SKeepAwakeRequest& request, SPowerReason& reason) noexcept {
    AcquireSRWLockExclusive(&s_Lock);
    PowerKeepAwake_Link(request);
    PowerKeepAwake_Share(request, true);
    if (PowerKeepAwake_ApplyAndUnlock(&reason)) return true;
    AcquireSRWLockExclusive(&s_Lock);
    PowerKeepAwake_Unlink(request);
    PowerKeepAwake_Share(request, false);
    PowerKeepAwake_ApplyAndUnlock();
    return false;
}

}  // namespace

OSPM_KeepAwake* OSPM_CALL OSPM_KeepAwakeBegin(unsigned int what, const wchar_t* reason) {
    CPowerLastError lastError("OSPM_KeepAwakeBegin");
    if (what == 0 || (what & ~(OSPM_KEEP_SYSTEM | OSPM_KEEP_DISPLAY)) != 0 || reason == nullptr ||
        reason[0] == 0) {
        lastError.BadArgument();
        return nullptr;
    }
    SKeepAwakeRequest* request = nullptr;
    try {
        request = new SKeepAwakeRequest();
    } catch (...) {
        lastError.OutOfMemory();
        return nullptr;  // no exception leaves a C function
    }
    request->m_Display = (what & OSPM_KEEP_DISPLAY) != 0;
    // A power request refused is no refusal yet: the fallback's answer is the one told.
    SPowerReason refused;
    if (!PowerKeepAwake_BeginRequest(*request, reason) &&
        !PowerKeepAwake_BeginFallback(*request, refused)) {
        delete request;
        lastError.Refuse(refused);
        return nullptr;
    }
    // Read under no lock: the request is the caller's alone until returned.
    return reinterpret_cast<OSPM_KeepAwake*>(request->m_Token);
}

void OSPM_CALL OSPM_KeepAwakeEnd(OSPM_KeepAwake* handle) {
    CPowerLastError lastError("OSPM_KeepAwakeEnd");
    if (handle == nullptr) return;
    AcquireSRWLockExclusive(&s_Lock);
    SKeepAwakeRequest* request = PowerKeepAwake_Find(reinterpret_cast<std::uintptr_t>(handle));
    if (request == nullptr) {
        ReleaseSRWLockExclusive(&s_Lock);
        return;
    }
    PowerKeepAwake_Unlink(*request);
    if (request->m_Request != nullptr) {
        ReleaseSRWLockExclusive(&s_Lock);
        PowerKeepAwake_ClearRequest(*request);
    } else {
        PowerKeepAwake_Share(*request, false);
        PowerKeepAwake_ApplyAndUnlock();
    }
    delete request;
}

#if defined(_WIN32)
// How long an unload waits for the keeper it terminated. With its module
// reference the keeper is gone before any dynamic unload; this stays for a
// keeper that could not be waited for otherwise.
const DWORD kPowerKeepAwake_TerminateWaitMs = 1000;

void PowerKeepAwake_Unload() noexcept {
    // Taken for good: the keeper, if any, now waits for it inside the
    // system's code and never returns to ours.
    AcquireSRWLockExclusive(&s_Lock);
    while (s_Live != nullptr) {
        SKeepAwakeRequest* request = s_Live;
        PowerKeepAwake_Unlink(*request);
        if (request->m_Request != nullptr) PowerKeepAwake_ClearRequest(*request);
        delete request;
    }
    s_SystemShares = 0;
    s_DisplayShares = 0;
    // The system drops a thread's execution state when the thread ends.
    // Termination is asynchronous, and the module must not be unmapped under
    // a thread still being ended: waited for, briefly. A terminated thread
    // runs no DLL_THREAD_DETACH, so it never waits for the loader lock held here.
    if (s_Keeper != nullptr) {
        TerminateThread(s_Keeper, 0);
        WaitForSingleObject(s_Keeper, kPowerKeepAwake_TerminateWaitMs);
        CloseHandle(s_Keeper);
        s_Keeper = nullptr;
    }
    if (s_Leaving != nullptr) {
        CloseHandle(s_Leaving);
        s_Leaving = nullptr;
    }
}
#endif
