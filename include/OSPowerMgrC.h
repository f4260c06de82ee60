/* SPDX-License-Identifier: MIT */
/* OSPowerMgr's C interface: events beyond sleep and wake, and keeping the
 * machine awake, for any compiler and any language that can call C.
 *
 * Plain C (C89 on), no <windows.h>. Every function uses the C calling
 * convention and is exported under its own, undecorated name; no exception
 * ever leaves one.
 *
 * Why a call refused: a function that answers NULL or 0 for a refusal sets
 * the calling thread's last error (GetLastError; the host build's stand-in
 * has it too) to one of
 *   ERROR_INVALID_PARAMETER (87)  a bad argument: what the function's
 *                                 comment lists as refused;
 *   ERROR_NOT_ENOUGH_MEMORY (8)   memory ran out;
 *   ERROR_BUSY (170)              OSPM_ServiceAttach: another handle is
 *                                 attached;
 *   ERROR_NOT_SUPPORTED (50)      OSPM_SimulateEvent: the hooked thread
 *                                 has no window to reach (a system without
 *                                 any of the notification calls);
 *   the system's own code         a system call refused (the window, hook
 *                                 or thread that could not be made, the
 *                                 power status that could not be read), as
 *                                 that call left it; ERROR_GEN_FAILURE (31)
 *                                 when it left none.
 * Every refusal but a bad argument also writes a trace line (level 2) that
 * names the function and the call that failed, as
 * "OSPM_Subscribe: CreateWindowExW failed" or "OSPM_Subscribe: out of
 * memory". A function that does not refuse, and every function without a
 * refusal (OSPM_Unsubscribe, OSPM_KeepAwakeEnd, ...), leaves the last error
 * as the caller left it, whatever the library called meanwhile.
 */
#ifndef OSPOWERMGRC_H
#define OSPOWERMGRC_H

#include <stddef.h> /* wchar_t */

#if defined(_WIN32)
#define OSPM_CALL __cdecl
#if defined(OSPOWERMGR_STATIC)
#define OSPM_API
#elif defined(OSPOWERMGR_BUILDING)
#define OSPM_API __declspec(dllexport)
#else
#define OSPM_API __declspec(dllimport)
#endif
#else
#define OSPM_CALL
#if defined(__GNUC__) || defined(__clang__)
#define OSPM_API __attribute__((visibility("default")))
#else
#define OSPM_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ----------------------------------------------------------- */

/* The version of this header. Within one major version the C interface only
 * grows: what a client built against 1.x uses stays in every later 1.x. */
#define OSPM_VERSION_MAJOR 1
#define OSPM_VERSION_MINOR 2
#define OSPM_VERSION_PATCH 0

/* The version of the library the program runs with, as
 * (major << 16) | (minor << 8) | patch: 0x010200 for 1.2.0. It came with
 * 1.2: an older library has none, and a program that calls it does not load
 * there. A client that must also run with one looks it up with
 * GetProcAddress instead (none found: older than 1.2). */
OSPM_API unsigned int OSPM_CALL OSPM_GetVersion(void);

/* ---- Events ------------------------------------------------------------ */

/* Event kinds, handed to callbacks as `kind`. */
#define OSPM_EVENT_SUSPEND 1        /* value: the power event code (PBT_...) */
#define OSPM_EVENT_RESUME 2         /* value: the power event code (PBT_...) */
#define OSPM_EVENT_POWER_SOURCE 3   /* value: OSPM_POWER_... */
#define OSPM_EVENT_BATTERY 4        /* value: percent remaining, 0 to 100 */
#define OSPM_EVENT_DISPLAY 5        /* value: OSPM_DISPLAY_... */
#define OSPM_EVENT_SESSION_LOCK 6   /* value: the session's identifier */
#define OSPM_EVENT_SESSION_UNLOCK 7 /* value: the session's identifier */
#define OSPM_EVENT_SESSION_ENDING 8 /* value: the query's ENDSESSION_... flags */
#define OSPM_EVENT_SESSION_END 9    /* value: 1 the session ends, 0 the ending was cancelled */

/* Subscription masks are made of these bits. */
#define OSPM_EVENT_BIT(kind) (1u << (kind))
#define OSPM_EVENTS_ALL                                                                    \
    (OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME) |              \
     OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE) | OSPM_EVENT_BIT(OSPM_EVENT_BATTERY) |        \
     OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) |        \
     OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | \
     OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END))

/* With the kinds' bits: the subscription hears them on a thread of the
 * library's own, whichever thread subscribed and whether it handles window
 * messages or not (console programs, worker threads, other languages). The
 * thread starts with the first such subscription and ends with the last;
 * while it runs it keeps this library loaded, also after the client's
 * FreeLibrary. Callbacks there must be short: the system's broadcasts wait
 * on that thread. */
#define OSPM_ON_LIBRARY_THREAD 0x80000000u

/* Values of OSPM_EVENT_POWER_SOURCE and OSPM_PowerStatus.source. */
#define OSPM_POWER_AC 0
#define OSPM_POWER_BATTERY 1
#define OSPM_POWER_SHORT_TERM 2 /* a UPS */
#define OSPM_POWER_UNKNOWN 255

/* Values of OSPM_EVENT_DISPLAY. */
#define OSPM_DISPLAY_OFF 0
#define OSPM_DISPLAY_ON 1
#define OSPM_DISPLAY_DIMMED 2

/* OSPM_PowerStatus.batteryPercent when there is no battery to read. */
#define OSPM_BATTERY_UNKNOWN 255

/* Called on the hooked thread (the thread of the first registration or
 * subscription while none remained), or on the library's own thread for a
 * subscription with OSPM_ON_LIBRARY_THREAD, with the context given at
 * subscription. */
typedef void(OSPM_CALL *OSPM_EventCallback)(unsigned int kind, unsigned long value,
                                            void *context);

typedef struct OSPM_Subscription OSPM_Subscription;

/* Subscribes `callback` to the kinds whose bits `events` holds, with
 * OSPM_ON_LIBRARY_THREAD or without. NULL for a null callback, no kind, a
 * bit outside OSPM_EVENTS_ALL other than that flag (ERROR_INVALID_PARAMETER),
 * when memory runs out (ERROR_NOT_ENOUGH_MEMORY), or when the hook (or the
 * library's thread and its windows) cannot be made (the code of the call
 * that refused: SetWindowsHookExW, CreateThread, GetModuleHandleExW,
 * CreateWindowExW, RegisterSuspendResumeNotification). Any thread, also
 * from inside a callback (the new subscription hears the next event). A
 * session registration the system refuses (early at logon, before the
 * Remote Desktop services run) does not fail a lock or unlock subscription:
 * it is tried again with the thread's next subscription, and lock and
 * unlock are heard from then on. */
OSPM_API OSPM_Subscription *OSPM_CALL OSPM_Subscribe(unsigned int events,
                                                     OSPM_EventCallback callback,
                                                     void *context);

/* Ends a subscription; NULL is ignored. Once it returns on a thread other
 * than the one hearing it, the callback is not running and never runs
 * again; the last library-thread subscription ended from another thread
 * returns once that thread has ended, and from inside a callback on that
 * thread at once (the thread ends after the callback). Never call it, from
 * a callback, for a thread that is itself waiting.
 *
 * From a DllMain (a static subscription's owner in a plug-in DLL): at
 * process exit (DLL_PROCESS_DETACH with a non-null lpReserved) the system
 * has ended the library thread already, and the last withdrawal returns
 * without waiting for it; at a FreeLibrary's detach it would wait for a
 * thread that needs the loader lock to end, so end such subscriptions
 * before. OSPM_Subscribe with OSPM_ON_LIBRARY_THREAD starts that thread and
 * waits for it: never from a DllMain either. */
OSPM_API void OSPM_CALL OSPM_Unsubscribe(OSPM_Subscription *subscription);

typedef struct OSPM_PowerStatus {
    unsigned int source;         /* OSPM_POWER_AC, _BATTERY or _UNKNOWN */
    unsigned int batteryPercent; /* 0 to 100, or OSPM_BATTERY_UNKNOWN */
    unsigned int batterySaver;   /* 1 while battery saver is on, else 0 */
} OSPM_PowerStatus;

/* Fills *status from the system's power status: 1. For a null pointer
 * (ERROR_INVALID_PARAMETER) or when the system cannot tell (the code
 * GetSystemPowerStatus left): 0, and *status is untouched. */
OSPM_API int OSPM_CALL OSPM_GetPowerStatus(OSPM_PowerStatus *status);

/* ---- Queues: events taken when the program is ready (1.2.0) ------------ */

/* A queue hears its kinds on the library's own thread, with the same rules
 * and values as an OSPM_ON_LIBRARY_THREAD subscription, and keeps them until
 * the program takes them: no client code ever runs on the library's thread.
 * The safe choice for runtimes whose callbacks must run on one thread of
 * their own (Node.js, UI dispatchers, async executors). */

#define OSPM_QUEUE_CAPACITY 256 /* events one queue holds */
#define OSPM_WAIT_FOREVER 0xFFFFFFFFu

/* `unsigned long long` is C99's and C++11's; C89 compilers have it too (as
 * an extension, which this marks for GCC and Clang). */
#if !defined(__cplusplus) && (defined(__GNUC__) || defined(__clang__)) && \
    (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L)
#define OSPM_LONG_LONG_TYPEDEF __extension__ typedef
#else
#define OSPM_LONG_LONG_TYPEDEF typedef
#endif

OSPM_LONG_LONG_TYPEDEF struct OSPM_Event {
    unsigned int kind;       /* OSPM_EVENT_... */
    unsigned int value;      /* as the callback's value */
    unsigned int lost;       /* events this queue dropped, being full, just before this one */
    unsigned int reserved;   /* 0 */
    unsigned long long time; /* GetTickCount64() when the library heard it */
} OSPM_Event; /* the same layout (24 bytes) on every platform */

typedef struct OSPM_Queue OSPM_Queue;

/* Opens a queue for the kinds whose bits `events` holds (OSPM_ON_LIBRARY_THREAD
 * is implied and allowed). NULL for no kind, a bit outside OSPM_EVENTS_ALL,
 * when memory runs out, or when the library's thread cannot start; the
 * thread's last error (GetLastError) tells which. Any thread. A full queue drops the newest events and counts them in the `lost`
 * of the next one it keeps.
 *
 * A suspend, and an end-session outcome whose session ends (value 1), are
 * held: the library's thread answers the system only once every queue given
 * the event has had it taken and its consumer has called OSPM_QueueNext
 * again (it is done), or has been closed, or 2 s after the suspend (4 s
 * after the end) at most. Nothing else is held. */
OSPM_API OSPM_Queue *OSPM_CALL OSPM_QueueOpen(unsigned int events);

/* Takes the oldest event: 1 and *event filled. 0 when none came within
 * timeoutMs (0 returns at once, OSPM_WAIT_FOREVER waits without end), for a
 * null queue or event pointer, and once the queue is closed (also for a
 * thread waiting here when it closes). Any thread; several threads may wait
 * on one queue, each event goes to one of them. Never wait here on the
 * library's own thread (in an OSPM_ON_LIBRARY_THREAD callback): the events
 * come from that thread. */
OSPM_API int OSPM_CALL OSPM_QueueNext(OSPM_Queue *queue, OSPM_Event *event,
                                      unsigned int timeoutMs);

/* A Win32 event handle owned by the queue, valid until it closes: signalled
 * while the queue holds an event, reset when it is empty. For
 * WaitForMultipleObjects, MsgWaitForMultipleObjectsEx,
 * RegisterWaitForSingleObject or a .NET WaitHandle; never close it, and take
 * the events with OSPM_QueueNext. NULL for a null or closed queue. */
OSPM_API void *OSPM_CALL OSPM_QueueWaitHandle(OSPM_Queue *queue);

/* Closes the queue; NULL is ignored. Returns promptly on any thread (also on
 * the library's own, from a callback) and never waits for client code. A
 * thread waiting in OSPM_QueueNext on it returns 0; its memory goes once the
 * last such call has returned. */
OSPM_API void OSPM_CALL OSPM_QueueClose(OSPM_Queue *queue);

/* ---- Playing events to oneself --------------------------------------- */

/* Delivers one event of `kind` with `value`, as if the system had sent it,
 * to this process's subscriptions of that kind, on the threads that hear
 * them (the hooked thread, the library's thread) and by the same rules as
 * the system's: a suspend while asleep or a resume while awake is dropped
 * by the subscriptions' awake flag, a setting equal to the last one known
 * is a repeat and dropped, an ending is heard once per attempt (each
 * simulated ending begins a new one, as a query of a window asked already
 * does) and an end once after it. It never reaches another process, and
 * never the C++ interface's callbacks. Asynchronous, also on the thread
 * that hears it: the callbacks run when that thread next handles its
 * messages (the hooked thread must take them with GetMessage or
 * PeekMessage(PM_REMOVE), as a thread with windows does; the library's
 * thread always does), never before this returns.
 *
 * The values it takes, as the system gives them:
 *   OSPM_EVENT_SUSPEND        PBT_APMQUERYSUSPEND (0) or PBT_APMSUSPEND (4)
 *   OSPM_EVENT_RESUME         PBT_APMRESUMECRITICAL (6), _RESUMESUSPEND (7)
 *                             or _RESUMEAUTOMATIC (18)
 *   OSPM_EVENT_POWER_SOURCE   OSPM_POWER_AC, _BATTERY or _SHORT_TERM
 *   OSPM_EVENT_BATTERY        0 to 100
 *   OSPM_EVENT_DISPLAY        OSPM_DISPLAY_OFF, _ON or _DIMMED
 *   OSPM_EVENT_SESSION_LOCK,
 *   OSPM_EVENT_SESSION_UNLOCK a session identifier (a DWORD), heard
 *                             whichever session it names
 *   OSPM_EVENT_SESSION_ENDING ENDSESSION_CLOSEAPP (0x1), _CRITICAL
 *                             (0x40000000), _LOGOFF (0x80000000) or 0
 *   OSPM_EVENT_SESSION_END    1 the session ends, 0 the ending was cancelled
 * A setting kind is heard only where the library watches its setting (the
 * system's changes would not be heard elsewhere either).
 *
 * 1 when the event is on its way (also when no subscription hears it);
 * 0 for an unknown kind or a value the system never gives with it
 * (ERROR_INVALID_PARAMETER), when the hooked thread has no window to reach
 * (ERROR_NOT_SUPPORTED), or when the message could not be posted or sent
 * (the code of PostMessageW, SendNotifyMessageW or SetWindowsHookExW). Any
 * thread, also from inside a callback. */
OSPM_API int OSPM_CALL OSPM_SimulateEvent(unsigned int kind, unsigned long value);

/* ---- In a Windows service --------------------------------------------- */

/* A service is told of sleep, resume, power settings, session changes and
 * the shutdown through its control handler (HandlerEx), whatever windows it
 * may have as well. These calls hand those controls to the library, whose
 * OSPM_ON_LIBRARY_THREAD
 * subscriptions then hear the same events, with the same values and the
 * same repeats dropped, as from the library thread's windows. */

/* The process is a service with this status handle (the one
 * RegisterServiceCtrlHandlerExW gave). From now on the power-setting kinds
 * that library-thread subscriptions use are registered with it
 * (DEVICE_NOTIFY_SERVICE_HANDLE) rather than with a window. 1 on success,
 * also again with the same handle; 0 for NULL (ERROR_INVALID_PARAMETER) or
 * while another handle is attached (ERROR_BUSY). The attachment lasts until
 * OSPM_ServiceDetach or until the library thread ends with its last
 * subscription, whichever comes first: a service that stops without
 * detaching, its subscriptions ended, and starts again in the same process
 * attaches its new handle. */
OSPM_API int OSPM_CALL OSPM_ServiceAttach(void *serviceStatusHandle);

/* Withdraws what the attachment registered; the library thread's windows
 * take over again. Nothing when not attached. */
OSPM_API void OSPM_CALL OSPM_ServiceDetach(void);

/* Call it from the service's HandlerEx with its first three arguments, on
 * whatever thread the system calls the handler. It translates
 *   SERVICE_CONTROL_POWEREVENT: PBT_APMSUSPEND, the PBT_APMRESUME... codes,
 *     PBT_APMPOWERSTATUSCHANGE, PBT_POWERSETTINGCHANGE with its
 *     POWERBROADCAST_SETTING;
 *   SERVICE_CONTROL_SESSIONCHANGE: WTS_SESSION_LOCK and _UNLOCK with the
 *     WTSSESSION_NOTIFICATION's session, whichever session it is (a service
 *     runs in session 0 and is told of every session; the windows' session
 *     changes count only for the process's own);
 *   SERVICE_CONTROL_PRESHUTDOWN and _SHUTDOWN: the first of them while the
 *     library thread runs gives OSPM_EVENT_SESSION_ENDING (value 0), then
 *     OSPM_EVENT_SESSION_END (value 1);
 * and answers 1 for those, 0 for any other control or event type (nothing is
 * heard then, and the last error is left alone: such a control is no
 * error, the service simply handles it itself). A null eventData for
 * PBT_POWERSETTINGCHANGE or a session lock or unlock is refused: 0 with
 * ERROR_INVALID_PARAMETER. A setting's value is compared with the last one known, which
 * starts from the system's power status (the display: on): a first value
 * equal to that is a repeat and is dropped. PBT_APMPOWERSTATUSCHANGE gives
 * nothing, as from a window. A suspend or resume forwarded before a
 * transition the library thread has heard since (the same one reaching its
 * window first, say) is older than it and is dropped: one order per
 * transition. What eventData points to is copied before it
 * returns. It returns at once, the shutdown controls too (a HandlerEx must:
 * the system waits for it before it sends other services their controls):
 * their events are heard on the library thread after what was forwarded
 * before. A service that wants its callbacks to have heard them before it
 * stops reports SERVICE_STOP_PENDING with a wait hint and waits in its own
 * stop path, for a bounded time, until its OSPM_EVENT_SESSION_END callback
 * has run (examples/Service.cpp), and only then ends its subscriptions.
 * The answer is not the handler's: the service still returns its own code
 * and still handles stop and shutdown itself. */
OSPM_API int OSPM_CALL OSPM_ServiceControl(unsigned long control, unsigned long eventType,
                                           void *eventData);

/* ---- Keeping the machine awake ----------------------------------------- */

#define OSPM_KEEP_SYSTEM 1u  /* the system does not sleep on idle */
#define OSPM_KEEP_DISPLAY 2u /* the display stays on, and with it the system */

typedef struct OSPM_KeepAwake OSPM_KeepAwake;

/* Holds the machine (and with OSPM_KEEP_DISPLAY the display) awake until
 * OSPM_KeepAwakeEnd. `reason` is shown to the user (powercfg /requests) and
 * copied. NULL for no or an unknown bit in `what`, a null or empty reason
 * (ERROR_INVALID_PARAMETER), when memory runs out (ERROR_NOT_ENOUGH_MEMORY),
 * or when the system refuses (the code of CreateThread, or of
 * SetThreadExecutionState on the library's thread: ERROR_GEN_FAILURE when
 * it left none; a refused power request alone is no refusal, the fallback
 * below takes over). Any thread; a request may end on another thread than
 * the one that began it.
 *
 * Each request is a power request of its own (Windows 7 on). Where there are
 * none, or the system refuses one, a thread of the library's own holds the
 * union of such requests with SetThreadExecutionState, whichever threads
 * begin and end them, and ends with the last of them: nothing stays held
 * after its end, and the beginning thread may end first. While it runs it
 * keeps this library loaded, also after the client's FreeLibrary (end the
 * requests first). Begin and end wait for that thread briefly, so never call
 * them from a DllMain. */
OSPM_API OSPM_KeepAwake *OSPM_CALL OSPM_KeepAwakeBegin(unsigned int what,
                                                       const wchar_t *reason);

/* Ends a request. NULL, a pointer this library did not give and a request
 * ended already are ignored. */
OSPM_API void OSPM_CALL OSPM_KeepAwakeEnd(OSPM_KeepAwake *request);

#ifdef __cplusplus
}
#endif

#endif
