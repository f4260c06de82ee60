/* SPDX-License-Identifier: MIT */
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
typedef HANDLE* LPHANDLE;
typedef void* HPOWERNOTIFY;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;
typedef intptr_t(WINAPI* FARPROC)(void);

typedef unsigned char BYTE;
typedef unsigned char UCHAR;

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef const GUID* LPCGUID;

typedef struct {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
} POWERBROADCAST_SETTING;

typedef struct _SYSTEM_POWER_STATUS {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE SystemStatusFlag;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

// What a service's control handler is given with SERVICE_CONTROL_SESSIONCHANGE.
typedef struct tagWTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
} WTSSESSION_NOTIFICATION;

// A service's controls (HandlerEx's first argument); no service manager
// runs here, so nothing sends them but the tests.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_POWEREVENT 0x0000000D
#define SERVICE_CONTROL_SESSIONCHANGE 0x0000000E
#define SERVICE_CONTROL_PRESHUTDOWN 0x0000000F

typedef LRESULT(CALLBACK* HOOKPROC)(int nCode, WPARAM wParam, LPARAM lParam);

typedef struct tagCWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
} CWPSTRUCT;

typedef struct tagPOINT {
    long x;
    long y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define WH_GETMESSAGE 3
#define WH_CALLWNDPROC 4
#define HC_ACTION 0
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_USER 0x0400
#define WM_APP 0x8000
#define WM_POWERBROADCAST 0x0218
#define WM_NULL 0x0000
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_ENDSESSION 0x0016
#define WM_WTSSESSION_CHANGE 0x02B1
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMECRITICAL 0x0006
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013
#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8
#define ENDSESSION_CLOSEAPP 0x00000001
#define ENDSESSION_CRITICAL 0x40000000
#define ENDSESSION_LOGOFF 0x80000000
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define SYNCHRONIZE 0x00100000
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
// The system's codes the library and its tests name (winerror.h's numbers).
#define ERROR_SUCCESS 0
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_READY 21
#define ERROR_GEN_FAILURE 31
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_MAX_THRDS_REACHED 164
#define ERROR_BUSY 170
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_NOT_ENOUGH_QUOTA 1816
#define MAX_PATH 260
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define ERROR_TIMEOUT 1460
#define TRUE 1
#define FALSE 0

#ifdef __cplusplus
extern "C" {
#endif

// ---- The Win32 calls -------------------------------------------------------

// Identifier of the calling thread; never 0.
HOSTWIN32_API DWORD WINAPI GetCurrentThreadId(void);

// Only thread-local WH_CALLWNDPROC and WH_GETMESSAGE hooks (dwThreadId != 0,
// a live thread, which may be another than the caller) are supported;
// anything else, or an injected failure, gives NULL. A hook belongs to the
// thread that installed it as well as to the thread it is bound to, and goes
// when either ends, as on Windows.
HOSTWIN32_API HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod,
                                             DWORD dwThreadId);
// Calls the hook below the one now running on this thread and gives its
// result; 0 at the bottom of the chain. hhk is ignored, as on current Windows.
HOSTWIN32_API LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
HOSTWIN32_API BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);

// Windows are message-only (hWndParent HWND_MESSAGE) or top-level (no
// parent) windows of a thread. Of a system class (any name not registered
// below) they have no window procedure of their own: a WM_CLOSE posted
// (when its thread dispatches it) or sent destroys one, as the system's
// classes do, and other messages are handled as the default procedure does
// (result 0). DestroyWindow works on the owner thread only.
// A thread that ends takes its windows with it.
HOSTWIN32_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName,
                                          LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                                          int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                          HINSTANCE hInstance, LPVOID lpParam);
HOSTWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd);
HOSTWIN32_API BOOL WINAPI IsWindow(HWND hWnd);

// Window classes of a module's own. A window made with a registered class
// (its name and module) has the class's procedure: DispatchMessageW hands it
// a posted message, and a sent message reaches it after the thread's
// WH_CALLWNDPROC hooks (the send gives its result). Any other class name
// stands for a system class, as above (a sent WM_CLOSE destroys such a
// window too). DefWindowProcW destroys the window on WM_CLOSE and gives 0.
// A class cannot be registered twice (ERROR_CLASS_ALREADY_EXISTS), nor
// unregistered while a window of it exists (ERROR_CLASS_HAS_WINDOWS).
typedef LRESULT(CALLBACK* WNDPROC)(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
typedef unsigned short ATOM;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW;
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_HAS_WINDOWS 1412
HOSTWIN32_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx);
HOSTWIN32_API BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
HOSTWIN32_API LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HOSTWIN32_API DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// The first window after hWndChildAfter (NULL: from the oldest) that is
// message-only (hWndParent HWND_MESSAGE) or top-level (NULL) and has the
// title lpszWindow (NULL: any); the class is not compared.
HOSTWIN32_API HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass,
                                        LPCWSTR lpszWindow);

// ---- Message queues --------------------------------------------------------
// Each thread has a queue of posted messages. PostMessageW puts a message in
// the queue of the window's thread (a NULL window: the caller's thread, as a
// thread message), PostThreadMessageW in that thread's, PostQuitMessage
// marks the caller's queue for WM_QUIT (returned once nothing else is
// posted). GetMessageW and PeekMessageW first handle every message other
// threads are sending to the calling thread (its WH_CALLWNDPROC hooks run),
// as Windows does, then look for a posted message that the filter admits
// (window NULL: any; (HWND)-1: thread messages only; range 0, 0: any);
// the thread's WH_GETMESSAGE hooks see it before the caller, with wParam
// PM_REMOVE or PM_NOREMOVE, and may change it. GetMessageW waits for one and
// gives 0 for WM_QUIT. DispatchMessageW hands a posted message to its
// window (WM_CLOSE destroys it); TranslateMessage does nothing and gives 0.
// SendMessageW sends to the window's thread as HostWin32_SendMessage does;
// SendNotifyMessageW does the same without waiting when that thread is
// another one (the message is handled as a sent message there).
HOSTWIN32_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HOSTWIN32_API BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam,
                                             LPARAM lParam);
HOSTWIN32_API void WINAPI PostQuitMessage(int nExitCode);
HOSTWIN32_API BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                                      UINT wMsgFilterMax);
HOSTWIN32_API BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                                       UINT wMsgFilterMax, UINT wRemoveMsg);
HOSTWIN32_API LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);
HOSTWIN32_API BOOL WINAPI TranslateMessage(const MSG* lpMsg);
HOSTWIN32_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HOSTWIN32_API BOOL WINAPI SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// "user32.dll" is the one module; it exports RegisterSuspendResumeNotification
// and UnregisterSuspendResumeNotification (unless hidden, see below). Each
// registration gives a handle of its own.
HOSTWIN32_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HOSTWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Thread handles (SYNCHRONIZE only): signalled once the thread has ended.
HOSTWIN32_API HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle,
                                       DWORD dwThreadId);
// The pseudo handles of the calling process and thread, as on Win32: the
// constants -1 and -2, meaningful only to the caller.
HOSTWIN32_API HANDLE WINAPI GetCurrentProcess(void);
HOSTWIN32_API HANDLE WINAPI GetCurrentThread(void);
// Only what turns the calling thread's pseudo handle into a real one: source
// and target the current process, source the current thread, SYNCHRONIZE.
// The handle is one as OpenThread gives; anything else, or an injected
// failure, gives FALSE.
HOSTWIN32_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                          HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                          DWORD dwDesiredAccess, BOOL bInheritHandle,
                                          DWORD dwOptions);
// Only a zero timeout is supported (INFINITE too for CreateThread's
// handles; any timeout for events): WAIT_OBJECT_0 or WAIT_TIMEOUT.
HOSTWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
HOSTWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);

// ---- Power settings, sessions and the power status (HostWin32Notify.cpp) --

// "user32.dll" also exports RegisterPowerSettingNotification and
// UnregisterPowerSettingNotification; LoadLibraryW("wtsapi32.dll") gives a
// module with WTSRegisterSessionNotification and
// WTSUnRegisterSessionNotification. Only those two modules exist.
HOSTWIN32_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HOSTWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// LoadLibraryExW loads wtsapi32 by its bare name with
// LOAD_LIBRARY_SEARCH_SYSTEM32 (unless that flag is refused, see below: the
// call then fails with ERROR_INVALID_PARAMETER, as before KB2533623), or by
// its full path in the system folder (GetSystemDirectoryW: C:\Windows\system32)
// with any flags. LoadLibraryW takes the bare name or the full path. Every
// call is recorded (HostWin32_LibraryLoads).
HOSTWIN32_API HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HOSTWIN32_API UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// The process's identifier (a constant), and its session: HostWin32_SetSessionId's,
// 1 at start; for any other process, or when made to fail, FALSE.
HOSTWIN32_API DWORD WINAPI GetCurrentProcessId(void);
HOSTWIN32_API BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
// What HostWin32_SetSystemPowerStatus set; fails after it was given NULL
// (ERROR_NOT_READY).
HOSTWIN32_API BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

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
// Handles sent and posted messages (the posted ones through the thread's
// WH_GETMESSAGE hooks with PM_REMOVE, then dispatched) until
// HostWin32_PostQuit(this thread) is called and nothing is left waiting.
HOSTWIN32_API void HostWin32_RunMessageLoop(void);
HOSTWIN32_API void HostWin32_PostQuit(DWORD threadId);
// Messages posted to a thread and not yet taken.
HOSTWIN32_API size_t HostWin32_PostedCount(DWORD threadId);
// Whether a window is message-only (FALSE for a top-level or no window).
HOSTWIN32_API BOOL HostWin32_IsMessageOnlyWindow(HWND hwnd);
// The WH_GETMESSAGE hooks installed on a thread, newest first, as
// HostWin32_HooksOf gives the WH_CALLWNDPROC ones.
HOSTWIN32_API size_t HostWin32_GetMessageHooksOf(DWORD threadId, HOOKPROC* out, size_t capacity);

// The next `count` calls of SetWindowsHookExW fail with ERROR_ACCESS_DENIED
// (0 clears). Each injected failure below sets the last error its comment
// names, so that the library's refusals can be seen to carry it.
HOSTWIN32_API void HostWin32_FailHookInstalls(int count);
// WH_CALLWNDPROC hooks installed on a thread, newest first; gives the number
// written (up to capacity) or, with out == NULL, the number installed.
HOSTWIN32_API size_t HostWin32_HooksOf(DWORD threadId, HOOKPROC* out, size_t capacity);
// Total hooks of both kinds installed on all threads.
HOSTWIN32_API size_t HostWin32_HookCount(void);
// The thread a hook is bound to, 0 for an unknown handle.
HOSTWIN32_API DWORD HostWin32_HookThread(HHOOK hhk);
// What the last CallNextHookEx on the calling thread returned.
HOSTWIN32_API LRESULT HostWin32_LastCallNextHookResult(void);

// Windows of a thread, oldest first; as HostWin32_HooksOf.
HOSTWIN32_API size_t HostWin32_WindowsOf(DWORD threadId, HWND* out, size_t capacity);
// Open thread handles.
HOSTWIN32_API size_t HostWin32_OpenHandles(void);
// OpenThread refuses every request, as the platform does where the access
// check fails (a thread that impersonates a client, say); FALSE restores it.
HOSTWIN32_API void HostWin32_DenyOpenThread(BOOL deny);
// The next `count` calls of DuplicateHandle fail (0 clears).
HOSTWIN32_API void HostWin32_FailDuplicateHandles(int count);
// DestroyWindow and PostMessageW calls refused so far because they named no
// live window (a handle never given, or one already gone), and DestroyWindow
// calls refused because another thread owns the window. On Windows a stale
// handle may name somebody else's window by then.
HOSTWIN32_API size_t HostWin32_StrayWindowCalls(void);
// UnhookWindowsHookEx calls refused so far because they named no live hook
// (one never given, removed already, or gone with its thread). On Windows a
// stale handle may name another hook by then.
HOSTWIN32_API size_t HostWin32_StrayUnhooks(void);
// UnregisterSuspendResumeNotification calls refused so far because they
// named no live registration.
HOSTWIN32_API size_t HostWin32_StrayWithdrawals(void);
// user32.dll without any of its notification calls (suspend/resume and
// power settings), as before Windows Vista.
HOSTWIN32_API void HostWin32_HideSuspendResumeNotification(BOOL hide);
// The next `count` window creations (ERROR_NOT_ENOUGH_QUOTA), or
// suspend/resume registrations (ERROR_INVALID_HANDLE), fail (0 clears).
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

// Power-setting registrations made so far, oldest first.
typedef struct tagHOSTWIN32_SETTING_REGISTRATION {
    HWND window;
    GUID setting;
    DWORD flags;
    HPOWERNOTIFY handle;
    BOOL withdrawn;
    BOOL gone;  // its window went before any withdrawal
} HOSTWIN32_SETTING_REGISTRATION;
HOSTWIN32_API size_t HostWin32_SettingRegistrations(HOSTWIN32_SETTING_REGISTRATION* out,
                                                    size_t capacity);
// user32.dll without the power-setting calls (Windows XP); and a setting
// that RegisterPowerSettingNotification refuses (NULL: none).
HOSTWIN32_API void HostWin32_HidePowerSettingNotification(BOOL hide);
HOSTWIN32_API void HostWin32_RefusePowerSetting(const GUID* setting);
// Runs `action` inside each RegisterPowerSettingNotification that succeeds,
// before it returns its handle, on the registering thread, as a system that
// sends the current value at once would (NULL: nothing).
typedef void (*HOSTWIN32_SETTING_ACTION)(HWND window, const GUID* setting, void* context);
HOSTWIN32_API void HostWin32_DuringPowerSettingRegistration(HOSTWIN32_SETTING_ACTION action,
                                                            void* context);
// user32.dll without the suspend/resume calls alone (Windows Vista and 7).
HOSTWIN32_API void HostWin32_HideSuspendResumeOnly(BOOL hide);
// Session-notification registrations made so far, oldest first.
typedef struct tagHOSTWIN32_SESSION_REGISTRATION {
    HWND window;
    DWORD flags;
    BOOL withdrawn;
    BOOL gone;  // its window went before any withdrawal
} HOSTWIN32_SESSION_REGISTRATION;
HOSTWIN32_API size_t HostWin32_SessionRegistrations(HOSTWIN32_SESSION_REGISTRATION* out,
                                                    size_t capacity);
// The next `count` WTSRegisterSessionNotification calls fail with
// RPC_S_INVALID_BINDING, as early at logon before the Remote Desktop
// services run (0 clears).
#define RPC_S_INVALID_BINDING 1702
HOSTWIN32_API void HostWin32_FailSessionRegistrations(int count);
// Power-setting withdrawals naming no live registration, and session
// withdrawals naming no registered window (also one whose window has gone:
// its handle may name another window by then).
HOSTWIN32_API int HostWin32_StrayNotifyWithdrawals(void);
// Libraries loaded with LoadLibraryW and not freed.
HOSTWIN32_API int HostWin32_LoadedLibraries(void);
// Every LoadLibraryW and LoadLibraryExW call so far, oldest first (cut to
// fit); HostWin32_ResetNotify forgets them.
typedef struct tagHOSTWIN32_LIBRARY_LOAD {
    wchar_t name[96];
    DWORD flags;
    BOOL extended;  // LoadLibraryExW
    BOOL loaded;
} HOSTWIN32_LIBRARY_LOAD;
HOSTWIN32_API size_t HostWin32_LibraryLoads(HOSTWIN32_LIBRARY_LOAD* out, size_t capacity);
// LoadLibraryExW refuses LOAD_LIBRARY_SEARCH_SYSTEM32 (ERROR_INVALID_PARAMETER),
// or fails with that flag with `error` (0: it does not).
HOSTWIN32_API void HostWin32_RefuseSystem32Search(BOOL refuse);
HOSTWIN32_API void HostWin32_FailSystem32Search(DWORD error);
// FreeLibrary and WTSUnRegisterSessionNotification calls so far.
HOSTWIN32_API int HostWin32_FreeLibraryCalls(void);
HOSTWIN32_API int HostWin32_SessionWithdrawalCalls(void);
// The session ProcessIdToSessionId gives for this process; and whether it fails.
HOSTWIN32_API void HostWin32_SetSessionId(DWORD sessionId);
HOSTWIN32_API void HostWin32_FailSessionIdLookups(BOOL fail);
// What GetSystemPowerStatus answers from now on; NULL makes it fail. At
// start: AC online, no battery.
HOSTWIN32_API void HostWin32_SetSystemPowerStatus(const SYSTEM_POWER_STATUS* status);
// Forgets the registrations above and restores every setting of this section.
HOSTWIN32_API void HostWin32_ResetNotify(void);

// Window classes registered and not unregistered.
HOSTWIN32_API size_t HostWin32_RegisteredClasses(void);
// The next `count` GetMessageW calls fail at once (-1), as with an invalid
// window filter (0 clears).
HOSTWIN32_API void HostWin32_FailGetMessages(int count);
// A test seam: code of the library calls HostWin32_Seam(point) at the points
// a test may want to hold a thread at; the host layer hands each call to the
// action set (null: none), on the calling thread. Nothing of it exists on
// Windows.
typedef void (*HOSTWIN32_SEAM_ACTION)(int point, void* context);
HOSTWIN32_API void HostWin32_SetSeam(HOSTWIN32_SEAM_ACTION action, void* context);
HOSTWIN32_API void HostWin32_Seam(int point);
// Ends the calling thread, which CreateThread started, at once, as the
// system ends a process's threads before its DLLs hear of the exit: its
// frames are unwound, and nothing else of it runs.
HOSTWIN32_API void HostWin32_EndThisThread(void);

#ifdef __cplusplus
}
#endif

// ---- Keeping the machine awake (HostWin32Power.cpp, HostWin32Sync.cpp) ------

typedef uint32_t ULONG;
typedef size_t SIZE_T;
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
// Flags must be 0. A wait that times out gives FALSE with ERROR_TIMEOUT,
// the lock held again.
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
// Milliseconds of a steady clock, wrapping at 2^32 as on Windows.
HOSTWIN32_API DWORD WINAPI GetTickCount(void);
HOSTWIN32_API void WINAPI SetLastError(DWORD dwErrCode);

// ---- Events (HostWin32Event.cpp) --------------------------------------------

typedef unsigned long long ULONGLONG;
#define WAIT_FAILED 0xFFFFFFFFu

// Milliseconds of the same steady clock as GetTickCount, not wrapping.
HOSTWIN32_API ULONGLONG WINAPI GetTickCount64(void);
// Unnamed events only (a name fails with ERROR_INVALID_PARAMETER), manual-
// or auto-reset; closed with CloseHandle. HostWin32_FailEventCreations makes
// the next creations fail with ERROR_NOT_ENOUGH_MEMORY.
HOSTWIN32_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                         BOOL bInitialState, LPCWSTR lpName);
HOSTWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent);
HOSTWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent);
// Events alone, any timeout: WAIT_OBJECT_0 + the index of the first
// signalled one (with bWaitAll FALSE; TRUE is not supported), WAIT_TIMEOUT,
// or WAIT_FAILED for a handle that is no event.
HOSTWIN32_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles,
                                                  BOOL bWaitAll, DWORD dwMilliseconds);
HOSTWIN32_API void HostWin32_FailEventCreations(int count);
// Events created and not closed.
HOSTWIN32_API size_t HostWin32_OpenEvents(void);

// Each thread has an execution state of its own, dropped when it ends.
// Gives the thread's previous state (ES_CONTINUOUS on a fresh thread), 0
// when made to fail.
HOSTWIN32_API EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags);

// "kernel32.dll" is a second module; it exports PowerCreateRequest,
// PowerSetRequest and PowerClearRequest (unless hidden). Requests are
// handles of their own, closed with CloseHandle.

// ---- A module's reference on itself (HostWin32Module.cpp) -------------------

#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
#define WS_POPUP 0x80000000u

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module holding the
// address (one module stands for the library, wherever the address is) and
// a reference on it, which FreeLibrary or FreeLibraryAndExitThread gives up.
// Other flags, or a null address, fail.
HOSTWIN32_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName,
                                             HMODULE* phModule);
// Gives up the reference and ends the calling thread, which must be one
// CreateThread started: the thread's routine returns no further (its frames
// are unwound), and its handle is signalled.
HOSTWIN32_API void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);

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
// `count` times (setting no last error, as its documentation promises none);
// CreateThread fails `count` times (ERROR_MAX_THRDS_REACHED) (0 clears each).
HOSTWIN32_API void HostWin32_FailPowerRequestCreations(int count);
HOSTWIN32_API void HostWin32_FailPowerRequestSets(int skip, int count);
HOSTWIN32_API void HostWin32_FailExecutionStates(int count);
HOSTWIN32_API void HostWin32_FailThreadCreations(int count);
// Threads started with CreateThread that have not ended yet.
HOSTWIN32_API size_t HostWin32_RunningCreatedThreads(void);
// References GetModuleHandleExW has given on the library's module and that
// are not given up yet; and the next `count` calls of it fail
// (ERROR_MOD_NOT_FOUND) (0 clears).
HOSTWIN32_API int HostWin32_ModuleReferences(void);
HOSTWIN32_API void HostWin32_FailModuleReferences(int count);

#ifdef __cplusplus
}
#endif

#endif
