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

#ifdef __cplusplus
}
#endif

#endif
