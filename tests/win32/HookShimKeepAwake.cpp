// SPDX-License-Identifier: MIT
#include "HookShimKeepAwake.h"
#include "HookShimProc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

typedef HANDLE(WINAPI* CreateFn)(REASON_CONTEXT*);
typedef BOOL(WINAPI* RequestFn)(HANDLE, POWER_REQUEST_TYPE);

struct SThreadState {
    EXECUTION_STATE m_State;
    HANDLE m_Thread;  // to tell whether it has ended: its state goes with it
};

std::mutex g_Mutex;
std::vector<SKeepAwakeCall> g_Calls;
EPowerRequests g_Mode = EPowerRequests::kSimulated;
int g_SetSkip = 0;
int g_FailSets = 0;
int g_FailStates = 0;
std::set<HANDLE> g_Simulated;  // the shim's own open requests
std::set<HANDLE> g_Real;       // the platform's, created in kPlatform mode
UINT_PTR g_NextRequest = 0x6100;
std::map<DWORD, SThreadState> g_States;
CreateFn g_RealCreate = nullptr;
RequestFn g_RealSet = nullptr;
RequestFn g_RealClear = nullptr;

SKeepAwakeCall NewCall(SKeepAwakeCall::EKind kind, HANDLE request, DWORD value) {
    SKeepAwakeCall call;
    call.m_Kind = kind;
    call.m_Thread = GetCurrentThreadId();
    call.m_Request = request;
    call.m_Value = value;
    call.m_Succeeded = false;
    call.m_LastError = 0;
    call.m_ReasonFlags = 0;
    return call;
}

// With g_Mutex held.
void PruneEndedThreads() {
    for (auto it = g_States.begin(); it != g_States.end();) {
        if (WaitForSingleObject(it->second.m_Thread, 0) == WAIT_OBJECT_0) {
            CloseHandle(it->second.m_Thread);
            it = g_States.erase(it);
        } else {
            ++it;
        }
    }
}

HANDLE WINAPI RecordingCreate(REASON_CONTEXT* context) {
    SKeepAwakeCall call = NewCall(SKeepAwakeCall::kCreate, INVALID_HANDLE_VALUE, 0);
    if (context != nullptr) {
        call.m_ReasonFlags = context->Flags;
        if ((context->Flags & POWER_REQUEST_CONTEXT_SIMPLE_STRING) != 0 &&
            context->Reason.SimpleReasonString != nullptr) {
            call.m_Reason = context->Reason.SimpleReasonString;
        }
    }
    std::unique_lock<std::mutex> lock(g_Mutex);
    HANDLE answer = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_CALL_NOT_IMPLEMENTED;
    if (g_Mode == EPowerRequests::kPlatform && g_RealCreate != nullptr) {
        lock.unlock();
        answer = g_RealCreate(context);
        error = GetLastError();
        lock.lock();
        if (answer != INVALID_HANDLE_VALUE && answer != nullptr) g_Real.insert(answer);
    } else if (g_Mode == EPowerRequests::kSimulated) {
        answer = reinterpret_cast<HANDLE>(g_NextRequest++);
        g_Simulated.insert(answer);
    }
    call.m_Request = answer;
    call.m_Succeeded = answer != INVALID_HANDLE_VALUE && answer != nullptr;
    call.m_LastError = call.m_Succeeded ? 0 : error;
    g_Calls.push_back(call);
    lock.unlock();
    if (!call.m_Succeeded) SetLastError(error);
    return answer;
}

BOOL RecordRequestCall(SKeepAwakeCall::EKind kind, HANDLE request, POWER_REQUEST_TYPE type) {
    SKeepAwakeCall call = NewCall(kind, request, static_cast<DWORD>(type));
    std::unique_lock<std::mutex> lock(g_Mutex);
    const RequestFn real = kind == SKeepAwakeCall::kSet ? g_RealSet : g_RealClear;
    BOOL result = FALSE;
    bool inject = false;
    if (kind == SKeepAwakeCall::kSet && g_FailSets > 0) {
        if (g_SetSkip > 0) {
            --g_SetSkip;
        } else {
            --g_FailSets;
            inject = true;
        }
    }
    if (inject) {
        result = FALSE;
    } else if (g_Simulated.count(request) != 0) {
        result = TRUE;
    } else if (g_Real.count(request) != 0 && real != nullptr) {
        lock.unlock();
        result = real(request, type);
        lock.lock();
    }
    call.m_Succeeded = result != FALSE;
    g_Calls.push_back(call);
    return result;
}

BOOL WINAPI RecordingSet(HANDLE request, POWER_REQUEST_TYPE type) {
    return RecordRequestCall(SKeepAwakeCall::kSet, request, type);
}

BOOL WINAPI RecordingClear(HANDLE request, POWER_REQUEST_TYPE type) {
    return RecordRequestCall(SKeepAwakeCall::kClear, request, type);
}

}  // namespace

bool HookShim_KeepAwakeLookup(LPCSTR name, FARPROC real, FARPROC* answer) {
    const bool isCreate = std::strcmp(name, "PowerCreateRequest") == 0;
    const bool isSet = std::strcmp(name, "PowerSetRequest") == 0;
    const bool isClear = std::strcmp(name, "PowerClearRequest") == 0;
    if (!isCreate && !isSet && !isClear) return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    *answer = nullptr;
    if (g_Mode == EPowerRequests::kHidden) return true;
    if (isCreate) {
        if (real != nullptr) g_RealCreate = FromFarProc<CreateFn>(real);
        *answer = ToFarProc(&RecordingCreate);
    } else if (isSet) {
        if (real != nullptr) g_RealSet = FromFarProc<RequestFn>(real);
        *answer = ToFarProc(&RecordingSet);
    } else {
        if (real != nullptr) g_RealClear = FromFarProc<RequestFn>(real);
        *answer = ToFarProc(&RecordingClear);
    }
    return true;
}

EXECUTION_STATE WINAPI HookShim_SetThreadExecutionState(EXECUTION_STATE flags) {
    SKeepAwakeCall call = NewCall(SKeepAwakeCall::kState, nullptr, flags);
    bool inject = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailStates > 0) {
            --g_FailStates;
            inject = true;
        }
    }
    const EXECUTION_STATE previous = inject ? 0 : SetThreadExecutionState(flags);
    call.m_Succeeded = previous != 0;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (call.m_Succeeded && (flags & ES_CONTINUOUS) != 0) {
        auto it = g_States.find(call.m_Thread);
        if (it == g_States.end()) {
            g_States[call.m_Thread] = {flags & ~ES_CONTINUOUS,
                                       OpenThread(SYNCHRONIZE, FALSE, call.m_Thread)};
        } else {
            it->second.m_State = flags & ~ES_CONTINUOUS;
        }
    }
    g_Calls.push_back(call);
    return previous;
}

BOOL WINAPI HookShim_CloseHandle(HANDLE handle) {
    std::unique_lock<std::mutex> lock(g_Mutex);
    const bool simulated = g_Simulated.erase(handle) != 0;
    const bool real = !simulated && g_Real.erase(handle) != 0;
    if (!simulated && !real) {
        lock.unlock();
        return CloseHandle(handle);
    }
    SKeepAwakeCall call = NewCall(SKeepAwakeCall::kClose, handle, 0);
    lock.unlock();
    call.m_Succeeded = simulated || CloseHandle(handle) != FALSE;
    lock.lock();
    g_Calls.push_back(call);
    return call.m_Succeeded ? TRUE : FALSE;
}

std::vector<SKeepAwakeCall> HookShim_KeepAwakeCalls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Calls;
}

void HookShim_ClearKeepAwakeCalls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.clear();
}

void HookShim_SetPowerRequests(EPowerRequests mode) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Mode = mode;
}

void HookShim_FailPowerRequestSets(int skip, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_SetSkip = skip < 0 ? 0 : skip;
    g_FailSets = count < 0 ? 0 : count;
}

void HookShim_FailExecutionStates(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailStates = count < 0 ? 0 : count;
}

size_t HookShim_OpenPowerRequests() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Simulated.size() + g_Real.size();
}

EXECUTION_STATE HookShim_HeldExecutionState() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    PruneEndedThreads();
    EXECUTION_STATE held = 0;
    for (const auto& state : g_States) held |= state.second.m_State;
    return held;
}

std::vector<DWORD> HookShim_ExecutionStateThreads() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    PruneEndedThreads();
    std::vector<DWORD> threads;
    for (const auto& state : g_States) threads.push_back(state.first);
    return threads;
}
