/* SPDX-License-Identifier: MIT */
// What tests see of the library's keep-awake calls in the Windows test
// build: the power-request calls (looked up through the shim's
// GetProcAddress), SetThreadExecutionState and CloseHandle, as they reached
// the platform.
#ifndef HOOKSHIMKEEPAWAKE_H
#define HOOKSHIMKEEPAWAKE_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct SKeepAwakeCall {
    enum EKind { kCreate, kSet, kClear, kClose, kState };
    EKind m_Kind;
    DWORD m_Thread;      // the calling thread
    HANDLE m_Request;    // what create answered, or the request named
    DWORD m_Value;       // the request type, or the execution-state flags
    bool m_Succeeded;
    DWORD m_LastError;   // after a failed call
    std::wstring m_Reason;  // create: the simple reason string as received
    DWORD m_ReasonFlags;    // create: REASON_CONTEXT.Flags
};
std::vector<SKeepAwakeCall> HookShim_KeepAwakeCalls();
void HookShim_ClearKeepAwakeCalls();

// How the power-request calls answer the library.
enum class EPowerRequests {
    kSimulated,  // requests of the shim's own, nothing reaches the platform (the default)
    kPlatform,   // the platform's own calls, recorded
    kFailLikeWine,  // PowerCreateRequest: INVALID_HANDLE_VALUE, ERROR_CALL_NOT_IMPLEMENTED
    kHidden      // GetProcAddress answers NULL, as before Windows 7
};
void HookShim_SetPowerRequests(EPowerRequests mode);
// PowerSetRequest fails `count` times after `skip` successes.
void HookShim_FailPowerRequestSets(int skip, int count);
// SetThreadExecutionState fails (answers 0) `count` times.
void HookShim_FailExecutionStates(int count);
// Requests created and not closed.
size_t HookShim_OpenPowerRequests();
// The continuous execution state held by threads still alive, without
// ES_CONTINUOUS; the live threads that have set one (maybe none by now).
EXECUTION_STATE HookShim_HeldExecutionState();
std::vector<DWORD> HookShim_ExecutionStateThreads();

// For HookShim.cpp's GetProcAddress: the wrapper for a power-request call
// (`real` is the platform's own, maybe null); false for other names.
bool HookShim_KeepAwakeLookup(LPCSTR name, FARPROC real, FARPROC* answer);
// The wrappers a DLL built without the shim gets by patching its imports.
EXECUTION_STATE WINAPI HookShim_SetThreadExecutionState(EXECUTION_STATE flags);
BOOL WINAPI HookShim_CloseHandle(HANDLE handle);

#endif
