// SPDX-License-Identifier: MIT
// Host stand-in for kernel32's power requests and SetThreadExecutionState,
// with a record of every call (see HostWin32.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "HostWin32Internal.h"

namespace {

std::mutex g_Mutex;
std::vector<HOSTWIN32_POWER_CALL> g_Calls;
std::set<HANDLE> g_OpenRequests;
std::uintptr_t g_NextRequest = 0x0A000000;
std::map<DWORD, EXECUTION_STATE> g_States;  // live threads' continuous states
bool g_Hidden = false;
int g_FailCreations = 0;
int g_SetSkip = 0;
int g_FailSets = 0;
int g_FailStates = 0;
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0xC000));

// A thread's execution state goes with it.
struct SStateSlot {
    DWORD m_Thread = 0;
    ~SStateSlot() {
        if (m_Thread == 0) return;
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_States.erase(m_Thread);
    }
};
thread_local SStateSlot t_State;

HOSTWIN32_POWER_CALL NewCall(HOSTWIN32_POWER_CALL_KIND kind, HANDLE request, DWORD value) {
    HOSTWIN32_POWER_CALL call;
    std::memset(&call, 0, sizeof call);
    call.kind = kind;
    call.thread = GetCurrentThreadId();
    call.request = request;
    call.value = value;
    return call;
}

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

HANDLE WINAPI HostPowerCreateRequest(REASON_CONTEXT* context) {
    HOSTWIN32_POWER_CALL call = NewCall(HOSTWIN32_CREATE_REQUEST, INVALID_HANDLE_VALUE, 0);
    if (context != nullptr) {
        call.reasonFlags = context->Flags;
        const wchar_t* reason = (context->Flags & POWER_REQUEST_CONTEXT_SIMPLE_STRING) != 0
                                    ? context->Reason.SimpleReasonString
                                    : nullptr;
        if (reason != nullptr) {
            const size_t capacity = sizeof call.reason / sizeof call.reason[0];
            for (size_t i = 0; i + 1 < capacity && reason[i] != 0; ++i) call.reason[i] = reason[i];
        }
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailCreations > 0 || context == nullptr) {
        if (g_FailCreations > 0) --g_FailCreations;
        g_Calls.push_back(call);
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return INVALID_HANDLE_VALUE;
    }
    call.request = reinterpret_cast<HANDLE>(g_NextRequest++);
    call.succeeded = TRUE;
    g_OpenRequests.insert(call.request);
    g_Calls.push_back(call);
    return call.request;
}

BOOL WINAPI HostPowerSetRequest(HANDLE request, POWER_REQUEST_TYPE type) {
    HOSTWIN32_POWER_CALL call = NewCall(HOSTWIN32_SET_REQUEST, request, static_cast<DWORD>(type));
    std::lock_guard<std::mutex> lock(g_Mutex);
    bool fail = g_OpenRequests.count(request) == 0;
    if (!fail && g_FailSets > 0) {
        if (g_SetSkip > 0) {
            --g_SetSkip;
        } else {
            --g_FailSets;
            fail = true;
        }
    }
    call.succeeded = fail ? FALSE : TRUE;
    g_Calls.push_back(call);
    return call.succeeded;
}

BOOL WINAPI HostPowerClearRequest(HANDLE request, POWER_REQUEST_TYPE type) {
    HOSTWIN32_POWER_CALL call = NewCall(HOSTWIN32_CLEAR_REQUEST, request, static_cast<DWORD>(type));
    std::lock_guard<std::mutex> lock(g_Mutex);
    call.succeeded = g_OpenRequests.count(request) != 0 ? TRUE : FALSE;
    g_Calls.push_back(call);
    return call.succeeded;
}

}  // namespace

extern "C" {

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags) {
    HOSTWIN32_POWER_CALL call = NewCall(HOSTWIN32_SET_EXECUTION_STATE, nullptr, esFlags);
    std::lock_guard<std::mutex> lock(g_Mutex);
    EXECUTION_STATE previous = ES_CONTINUOUS;
    if (g_FailStates > 0) {
        --g_FailStates;
        previous = 0;
    } else {
        auto it = g_States.find(call.thread);
        if (it != g_States.end()) previous = it->second | ES_CONTINUOUS;
        // Without ES_CONTINUOUS only the idle timers are reset.
        if ((esFlags & ES_CONTINUOUS) != 0) {
            g_States[call.thread] = esFlags & ~ES_CONTINUOUS;
            t_State.m_Thread = call.thread;
        }
        call.succeeded = TRUE;
    }
    g_Calls.push_back(call);
    return previous;
}

size_t HostWin32_PowerCalls(HOSTWIN32_POWER_CALL* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (out == nullptr) return g_Calls.size();
    const size_t n = std::min(capacity, g_Calls.size());
    std::copy_n(g_Calls.begin(), n, out);
    return n;
}

void HostWin32_ClearPowerCalls(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.clear();
}

size_t HostWin32_OpenPowerRequests(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_OpenRequests.size();
}

EXECUTION_STATE HostWin32_ExecutionStateOf(DWORD threadId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_States.find(threadId);
    return it == g_States.end() ? 0 : it->second;
}

EXECUTION_STATE HostWin32_HeldExecutionState(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    EXECUTION_STATE held = 0;
    for (const auto& state : g_States) held |= state.second;
    return held;
}

void HostWin32_HidePowerRequests(BOOL hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Hidden = hide != FALSE;
}

void HostWin32_FailPowerRequestCreations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailCreations = count < 0 ? 0 : count;
}

void HostWin32_FailPowerRequestSets(int skip, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_SetSkip = skip < 0 ? 0 : skip;
    g_FailSets = count < 0 ? 0 : count;
}

void HostWin32_FailExecutionStates(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailStates = count < 0 ? 0 : count;
}

}  // extern "C"

bool HostWin32Power_GetModuleHandle(LPCWSTR name, HMODULE* module) {
    if (name == nullptr || !SameNameIgnoringCase(name, L"kernel32.dll")) return false;
    *module = kKernel32;
    return true;
}

bool HostWin32Power_GetProcAddress(HMODULE module, LPCSTR name, FARPROC* proc) {
    if (module != kKernel32) return false;
    *proc = nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Hidden || name == nullptr) return true;
    if (std::strcmp(name, "PowerCreateRequest") == 0) *proc = HostWin32_AsFarProc(&HostPowerCreateRequest);
    if (std::strcmp(name, "PowerSetRequest") == 0) *proc = HostWin32_AsFarProc(&HostPowerSetRequest);
    if (std::strcmp(name, "PowerClearRequest") == 0) *proc = HostWin32_AsFarProc(&HostPowerClearRequest);
    return true;
}

bool HostWin32Power_CloseHandle(HANDLE handle, BOOL* result) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_OpenRequests.count(handle) == 0) return false;
    }
    HOSTWIN32_POWER_CALL call = NewCall(HOSTWIN32_CLOSE_REQUEST, handle, 0);
    std::lock_guard<std::mutex> lock(g_Mutex);
    call.succeeded = g_OpenRequests.erase(handle) != 0 ? TRUE : FALSE;
    g_Calls.push_back(call);
    *result = call.succeeded;
    return true;
}
