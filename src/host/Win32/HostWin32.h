// The few Win32 declarations that OSPowerMgr uses, for systems without
// <windows.h>, plus a small driver API (HostWin32_*) that lets tests and the
// demo deliver messages to a thread's windows the way the platform does.
//
// Semantics follow Win32: hooks belong to a thread, the newest hook is called
// first, CallNextHookEx calls the next one down, UnhookWindowsHookEx takes one
// out (also while the chain is running: a removed hook is not called again).
// A message sent to a window of thread T runs T's WH_CALLWNDPROC hooks on T;
// a sender on another thread waits until T has handled it.
#ifndef HOSTWIN32_H
#define HOSTWIN32_H

#include <stddef.h>
#include <stdint.h>

#if defined(HOSTWIN32_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define HOSTWIN32_API __attribute__((visibility("default")))
#else
#define HOSTWIN32_API
#endif

#define CALLBACK
#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef struct HHOOK__* HHOOK;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__* HMENU;
typedef void* HANDLE;
typedef void* HPOWERNOTIFY;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;
typedef intptr_t(WINAPI* FARPROC)(void);

typedef LRESULT(CALLBACK* HOOKPROC)(int nCode, WPARAM wParam, LPARAM lParam);

typedef struct tagCWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
} CWPSTRUCT;

#define WH_CALLWNDPROC 4
#define HC_ACTION 0
#define WM_POWERBROADCAST 0x0218
#define WM_NULL 0x0000
#define WM_CLOSE 0x0010
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define SYNCHRONIZE 0x00100000
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define TRUE 1
#define FALSE 0

#ifdef __cplusplus
extern "C" {
#endif

// ---- The Win32 calls -------------------------------------------------------

// Identifier of the calling thread; never 0.
HOSTWIN32_API DWORD WINAPI GetCurrentThreadId(void);

// Only thread-local WH_CALLWNDPROC hooks (dwThreadId != 0, a live thread) are
// supported; anything else, or an injected failure, gives NULL.
HOSTWIN32_API HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod,
                                             DWORD dwThreadId);
// Calls the hook below the one now running on this thread and gives its
// result; 0 at the bottom of the chain. hhk is ignored, as on current Windows.
HOSTWIN32_API LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
HOSTWIN32_API BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);

// Windows exist only as message-only windows (hWndParent HWND_MESSAGE) of a
// thread; they have no window procedure of their own: a posted WM_CLOSE
// destroys one when its thread runs its message loop, as the system's
// classes do. DestroyWindow works on the owner thread only. A thread that
// ends takes its windows with it.
HOSTWIN32_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName,
                                          LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                                          int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                          HINSTANCE hInstance, LPVOID lpParam);
HOSTWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd);
HOSTWIN32_API BOOL WINAPI IsWindow(HWND hWnd);
HOSTWIN32_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// "user32.dll" is the one module; it exports RegisterSuspendResumeNotification
// and UnregisterSuspendResumeNotification (unless hidden, see below). Each
// registration gives a handle of its own.
HOSTWIN32_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HOSTWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Thread handles (SYNCHRONIZE only): signalled once the thread has ended.
HOSTWIN32_API HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle,
                                       DWORD dwThreadId);
// Only a zero timeout is supported (INFINITE too for CreateThread's
// handles): WAIT_OBJECT_0 or WAIT_TIMEOUT.
HOSTWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
HOSTWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);

// ---- Driver API for tests and the demo -----------------------------------

// Sends a message to window hwnd of thread threadId. From that thread the
// hooks run at once; from another thread the call waits until the owner
// handles it in HostWin32_DispatchSentMessages or HostWin32_RunMessageLoop.
// Gives what the top hook returned (0 when there is none).
HOSTWIN32_API LRESULT HostWin32_SendMessage(DWORD threadId, HWND hwnd, UINT message,
                                            WPARAM wParam, LPARAM lParam);
// Handles every message now waiting for the calling thread; gives how many.
// This is what a callback does when it lets its thread handle sent messages.
HOSTWIN32_API int HostWin32_DispatchSentMessages(void);
// Handles sent messages until HostWin32_PostQuit(this thread) is called.
HOSTWIN32_API void HostWin32_RunMessageLoop(void);
HOSTWIN32_API void HostWin32_PostQuit(DWORD threadId);

// The next `count` calls of SetWindowsHookExW fail (0 clears).
HOSTWIN32_API void HostWin32_FailHookInstalls(int count);
// Hooks installed on a thread, newest first; gives the number written
// (up to capacity) or, with out == NULL, the number installed.
HOSTWIN32_API size_t HostWin32_HooksOf(DWORD threadId, HOOKPROC* out, size_t capacity);
// Total hooks installed on all threads.
HOSTWIN32_API size_t HostWin32_HookCount(void);
// The thread a hook is bound to, 0 for an unknown handle.
HOSTWIN32_API DWORD HostWin32_HookThread(HHOOK hhk);
// What the last CallNextHookEx on the calling thread returned.
HOSTWIN32_API LRESULT HostWin32_LastCallNextHookResult(void);

// Windows of a thread, oldest first; as HostWin32_HooksOf.
HOSTWIN32_API size_t HostWin32_WindowsOf(DWORD threadId, HWND* out, size_t capacity);
// Open thread handles.
HOSTWIN32_API size_t HostWin32_OpenHandles(void);
// user32.dll without the suspend/resume notification calls, as before Windows 8.
HOSTWIN32_API void HostWin32_HideSuspendResumeNotification(BOOL hide);
// The next `count` window creations, or suspend/resume registrations, fail
// (0 clears).
HOSTWIN32_API void HostWin32_FailWindowCreations(int count);
HOSTWIN32_API void HostWin32_FailPowerRegistrations(int count);
// Every suspend/resume notification registration made so far, oldest first.
typedef struct tagHOSTWIN32_POWER_REGISTRATION {
    HWND window;
    DWORD flags;
    HPOWERNOTIFY handle;
    BOOL withdrawn;
} HOSTWIN32_POWER_REGISTRATION;
HOSTWIN32_API size_t HostWin32_PowerRegistrations(HOSTWIN32_POWER_REGISTRATION* out,
                                                  size_t capacity);

#ifdef __cplusplus
}
#endif

// ---- Keeping the machine awake (HostWin32Power.cpp, HostWin32Sync.cpp) ------

typedef uint32_t ULONG;
typedef size_t SIZE_T;
typedef DWORD* LPDWORD;
typedef wchar_t* LPWSTR;
typedef void* LPSECURITY_ATTRIBUTES;
typedef DWORD EXECUTION_STATE;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_CONTINUOUS 0x80000000u
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define POWER_REQUEST_CONTEXT_VERSION 0
#define POWER_REQUEST_CONTEXT_SIMPLE_STRING 0x00000001

typedef enum _POWER_REQUEST_TYPE {
    PowerRequestDisplayRequired,
    PowerRequestSystemRequired,
    PowerRequestAwayModeRequired,
    PowerRequestExecutionRequired
} POWER_REQUEST_TYPE;

typedef struct _REASON_CONTEXT {
    ULONG Version;
    DWORD Flags;
    union {
        struct {
            HMODULE LocalizedReasonModule;
            ULONG LocalizedReasonId;
            ULONG ReasonStringCount;
            LPWSTR* ReasonStrings;
        } Detailed;
        LPWSTR SimpleReasonString;
    } Reason;
} REASON_CONTEXT;

// Slim locks and condition variables; zero-initialised, as on Windows.
typedef struct _SRWLOCK {
    void* Ptr;
} SRWLOCK;
typedef struct _CONDITION_VARIABLE {
    void* Ptr;
} CONDITION_VARIABLE;
#define SRWLOCK_INIT {0}
#define CONDITION_VARIABLE_INIT {0}

#ifdef __cplusplus
extern "C" {
#endif

HOSTWIN32_API void WINAPI AcquireSRWLockExclusive(SRWLOCK* SRWLock);
HOSTWIN32_API void WINAPI ReleaseSRWLockExclusive(SRWLOCK* SRWLock);
// Only INFINITE is supported; Flags must be 0.
HOSTWIN32_API BOOL WINAPI SleepConditionVariableSRW(CONDITION_VARIABLE* ConditionVariable,
                                                    SRWLOCK* SRWLock, DWORD dwMilliseconds,
                                                    ULONG Flags);
HOSTWIN32_API void WINAPI WakeAllConditionVariable(CONDITION_VARIABLE* ConditionVariable);
// Starts a thread; its handle (closed with CloseHandle) is signalled when it
// has ended, for WaitForSingleObject with a zero or an INFINITE timeout.
HOSTWIN32_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                         SIZE_T dwStackSize,
                                         LPTHREAD_START_ROUTINE lpStartAddress,
                                         LPVOID lpParameter, DWORD dwCreationFlags,
                                         LPDWORD lpThreadId);
HOSTWIN32_API DWORD WINAPI GetLastError(void);
HOSTWIN32_API void WINAPI SetLastError(DWORD dwErrCode);

// Each thread has an execution state of its own, dropped when it ends.
// Gives the thread's previous state (ES_CONTINUOUS on a fresh thread), 0
// when made to fail.
HOSTWIN32_API EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags);

// "kernel32.dll" is a second module; it exports PowerCreateRequest,
// PowerSetRequest and PowerClearRequest (unless hidden). Requests are
// handles of their own, closed with CloseHandle.

// ---- Driver API: keeping the machine awake ----------------------------------

// Every power-request call and SetThreadExecutionState call made so far,
// oldest first.
typedef enum tagHOSTWIN32_POWER_CALL_KIND {
    HOSTWIN32_CREATE_REQUEST,
    HOSTWIN32_SET_REQUEST,
    HOSTWIN32_CLEAR_REQUEST,
    HOSTWIN32_CLOSE_REQUEST,
    HOSTWIN32_SET_EXECUTION_STATE
} HOSTWIN32_POWER_CALL_KIND;
typedef struct tagHOSTWIN32_POWER_CALL {
    HOSTWIN32_POWER_CALL_KIND kind;
    DWORD thread;     // the calling thread
    HANDLE request;   // what create gave (INVALID_HANDLE_VALUE on failure), or was given
    DWORD value;      // the request type, or the execution-state flags
    BOOL succeeded;
    wchar_t reason[64];  // create: the reason string as received, cut to fit
    DWORD reasonFlags;   // create: REASON_CONTEXT.Flags
} HOSTWIN32_POWER_CALL;
HOSTWIN32_API size_t HostWin32_PowerCalls(HOSTWIN32_POWER_CALL* out, size_t capacity);
HOSTWIN32_API void HostWin32_ClearPowerCalls(void);
// Power requests created and not closed.
HOSTWIN32_API size_t HostWin32_OpenPowerRequests(void);
// The continuous execution state a thread holds (0 once it has ended), and
// the union over all live threads, ES_CONTINUOUS left out.
HOSTWIN32_API EXECUTION_STATE HostWin32_ExecutionStateOf(DWORD threadId);
HOSTWIN32_API EXECUTION_STATE HostWin32_HeldExecutionState(void);
// kernel32.dll without the power-request calls, as before Windows 7.
HOSTWIN32_API void HostWin32_HidePowerRequests(BOOL hide);
// The next `count` PowerCreateRequest calls fail as under Wine 8
// (INVALID_HANDLE_VALUE, ERROR_CALL_NOT_IMPLEMENTED); PowerSetRequest fails
// `count` times after `skip` successes; SetThreadExecutionState fails
// `count` times; CreateThread fails `count` times (0 clears each).
HOSTWIN32_API void HostWin32_FailPowerRequestCreations(int count);
HOSTWIN32_API void HostWin32_FailPowerRequestSets(int skip, int count);
HOSTWIN32_API void HostWin32_FailExecutionStates(int count);
HOSTWIN32_API void HostWin32_FailThreadCreations(int count);
// Threads started with CreateThread that have not ended yet.
HOSTWIN32_API size_t HostWin32_RunningCreatedThreads(void);

#ifdef __cplusplus
}
#endif

#endif
