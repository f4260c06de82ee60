/* SPDX-License-Identifier: MIT */
/* A C program using the C interface: the power status, a subscription that
 * hears a suspend and a resume sent to the library's window, withdrawal, a
 * queue that takes a suspend and a resume posted to the library thread, a
 * refusal's last error, a played event, a keep-awake request.
 * Exits 0 when everything answered as documented. */
#include <stdio.h>

#include <OSPowerMgrC.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <HostWin32.h>
#endif

static int s_heard[OSPM_EVENT_SESSION_END + 1];
static void *s_context;

static void OSPM_CALL on_event(unsigned int kind, unsigned long value, void *context) {
    if (kind <= OSPM_EVENT_SESSION_END) ++s_heard[kind];
    s_context = context;
    printf("event %u, value %lu\n", kind, value);
}

/* The library's window on this thread. Message-only windows of every
 * process are found: another program's library window may come first. */
static HWND library_window(void) {
#if defined(_WIN32)
    HWND window = NULL;
    while ((window = FindWindowExW(HWND_MESSAGE, window, L"STATIC", NULL)) != NULL) {
        if (GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId()) return window;
    }
    return NULL;
#else
    HWND window = NULL;
    return HostWin32_WindowsOf(GetCurrentThreadId(), &window, 1) == 1 ? window : NULL;
#endif
}

static void send_power(HWND window, WPARAM code) {
#if defined(_WIN32)
    SendMessageW(window, WM_POWERBROADCAST, code, 0);
#else
    HostWin32_SendMessage(GetCurrentThreadId(), window, WM_POWERBROADCAST, code, 0);
#endif
}

/* The library thread's hidden top-level window in this process. */
static HWND library_thread_window(void) {
    HWND window = NULL;
    while ((window = FindWindowExW(NULL, window, NULL, L"OSPowerMgr")) != NULL) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return NULL;
}

/* 0 when a queue hears what is posted to the library thread, in order. */
static int check_queue(void) {
    OSPM_Queue *queue;
    OSPM_Event event;
    HWND window;
    if (OSPM_QueueOpen(0u) != NULL) return 20;
    queue = OSPM_QueueOpen(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME));
    if (queue == NULL) return 21;
    if (OSPM_QueueWaitHandle(queue) == NULL) return 22;
    if (OSPM_QueueNext(queue, &event, 0) != 0) return 23;
    window = library_thread_window();
    if (window == NULL) return 24;
    PostMessageW(window, WM_POWERBROADCAST, 4, 0);
    if (OSPM_QueueNext(queue, &event, 5000) != 1 || event.kind != OSPM_EVENT_SUSPEND || event.value != 4) {
        return 25;
    }
    /* Done with the suspend: the library thread goes on. */
    if (OSPM_QueueNext(queue, &event, 0) != 0) return 26;
    PostMessageW(window, WM_POWERBROADCAST, 18, 0);
    if (OSPM_QueueNext(queue, &event, 5000) != 1 || event.kind != OSPM_EVENT_RESUME || event.lost != 0) {
        return 27;
    }
    printf("queue: suspend and resume taken\n");
    OSPM_QueueClose(queue);
    OSPM_QueueClose(NULL);
    return 0;
}

/* Handles what was posted to this thread. */
static void take_posted(void) {
#if defined(_WIN32)
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
#else
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
#endif
}

int main(void) {
    static int context = 42;
    OSPM_PowerStatus status;
    OSPM_Subscription *subscription;
    HWND window;
    OSPM_KeepAwake *awake;
    if (!OSPM_GetPowerStatus(&status) || OSPM_GetPowerStatus(NULL) != 0) return 1;
    SetLastError(0);
    if (OSPM_Subscribe(0u, &on_event, &context) != NULL) return 2;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return 10;
    subscription = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME),
                                  &on_event, &context);
    if (subscription == NULL) return 3;
    window = library_window();
    if (window == NULL) return 4;
    send_power(window, 4);
    send_power(window, 18);
    OSPM_Unsubscribe(subscription);
    OSPM_Unsubscribe(NULL);
    send_power(window, 4);
    if (s_heard[OSPM_EVENT_SUSPEND] != 1 || s_heard[OSPM_EVENT_RESUME] != 1) return 5;
    if (s_context != &context) return 6;
    {
        const int queue = check_queue();
        if (queue != 0) return queue;
    }
    /* A played lock: heard once this thread takes its messages, not before. */
    subscription = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK), &on_event, &context);
    if (subscription == NULL) return 11;
    if (OSPM_SimulateEvent(OSPM_EVENT_SESSION_LOCK, 3ul) != 1) return 12;
    if (s_heard[OSPM_EVENT_SESSION_LOCK] != 0) return 13;
    take_posted();
    if (s_heard[OSPM_EVENT_SESSION_LOCK] != 1) return 14;
    OSPM_Unsubscribe(subscription);
    if (OSPM_SimulateEvent(OSPM_EVENT_SESSION_LOCK + 7u, 0ul) != 0) return 15;
    if (OSPM_KeepAwakeBegin(0u, L"OSPowerMgr C client") != NULL) return 7;
    awake = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"OSPowerMgr C client");
    if (awake == NULL) return 8;
    OSPM_KeepAwakeEnd(awake);
    OSPM_KeepAwakeEnd(NULL);
    printf("C client: every call answered as documented\n");
    return 0;
}
