/* SPDX-License-Identifier: MIT */
/* A Microsoft-ABI client of the C interface: built by a Visual C++ style
 * compiler (cl.exe, or clang for *-pc-windows-msvc), linked against the
 * package's OSPowerMgr.lib, with no C runtime. It subscribes to sleep and
 * wake, sends a suspend and a resume to the library's window as the system
 * does, checks that it heard each once with its context, and unsubscribes.
 * Exits 0 on success, 1 with a message otherwise.
 *
 * No <windows.h> here (there is no Windows SDK beside clang on Linux): the
 * few system calls are declared below. */
#include <stddef.h>

#include <OSPowerMgrC.h>

#if defined(_WIN32)
#define CLIENT_IMPORT __declspec(dllimport)
#define CLIENT_WINAPI __stdcall
#else
#error "a Windows program"
#endif

typedef void *ClientHandle;

CLIENT_IMPORT ClientHandle CLIENT_WINAPI GetStdHandle(unsigned long which);
CLIENT_IMPORT int CLIENT_WINAPI WriteFile(ClientHandle file, const void *data, unsigned long size,
                                          unsigned long *written, void *overlapped);
CLIENT_IMPORT void CLIENT_WINAPI ExitProcess(unsigned int code);
CLIENT_IMPORT unsigned long CLIENT_WINAPI GetCurrentThreadId(void);
CLIENT_IMPORT ClientHandle CLIENT_WINAPI FindWindowExW(ClientHandle parent, ClientHandle after,
                                                       const wchar_t *className,
                                                       const wchar_t *windowName);
CLIENT_IMPORT unsigned long CLIENT_WINAPI GetWindowThreadProcessId(ClientHandle window,
                                                                   unsigned long *process);
CLIENT_IMPORT ptrdiff_t CLIENT_WINAPI SendMessageW(ClientHandle window, unsigned int message,
                                                   size_t wParam, ptrdiff_t lParam);

#define CLIENT_STD_OUTPUT ((unsigned long)-11)
#define CLIENT_MESSAGE_ONLY ((ClientHandle)(ptrdiff_t)-3)
#define CLIENT_WM_POWERBROADCAST 0x0218u
#define CLIENT_PBT_APMSUSPEND 4u
#define CLIENT_PBT_APMRESUMEAUTOMATIC 18u

static int s_Context;
static unsigned int s_Heard;
static unsigned int s_Kinds[4];
static unsigned long s_Values[4];
static unsigned int s_WrongContexts;

static void OSPM_CALL OnEvent(unsigned int kind, unsigned long value, void *context) {
    if (context != &s_Context) ++s_WrongContexts;
    if (s_Heard < 4) {
        s_Kinds[s_Heard] = kind;
        s_Values[s_Heard] = value;
    }
    ++s_Heard;
}

static void Say(const char *text) {
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(CLIENT_STD_OUTPUT), text, length, &written, NULL);
}

static void Fail(const char *what) {
    Say("msvc client: ");
    Say(what);
    Say("\n");
    ExitProcess(1);
}

/* The library's window: the message-only window of the system's STATIC
 * class that belongs to this thread. */
static ClientHandle LibraryWindow(void) {
    ClientHandle window = NULL;
    while ((window = FindWindowExW(CLIENT_MESSAGE_ONLY, window, L"STATIC", NULL)) != NULL) {
        if (GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId()) return window;
    }
    return NULL;
}

void ClientMain(void) {
    OSPM_Subscription *subscription;
    ClientHandle window;

    subscription = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME),
                                  OnEvent, &s_Context);
    if (subscription == NULL) Fail("OSPM_Subscribe failed");
    window = LibraryWindow();
    if (window == NULL) Fail("the library's window is not there");

    SendMessageW(window, CLIENT_WM_POWERBROADCAST, CLIENT_PBT_APMSUSPEND, 0);
    SendMessageW(window, CLIENT_WM_POWERBROADCAST, CLIENT_PBT_APMRESUMEAUTOMATIC, 0);
    OSPM_Unsubscribe(subscription);
    /* After the last subscription the window is gone, and nobody hears. */
    if (LibraryWindow() != NULL) Fail("the library's window outlived the subscription");
    SendMessageW(window, CLIENT_WM_POWERBROADCAST, CLIENT_PBT_APMSUSPEND, 0);

    if (s_Heard != 2) Fail("did not hear exactly two events");
    if (s_Kinds[0] != OSPM_EVENT_SUSPEND || s_Values[0] != CLIENT_PBT_APMSUSPEND) {
        Fail("the first event was not the suspend");
    }
    if (s_Kinds[1] != OSPM_EVENT_RESUME || s_Values[1] != CLIENT_PBT_APMRESUMEAUTOMATIC) {
        Fail("the second event was not the resume");
    }
    if (s_WrongContexts != 0) Fail("a callback came without its context");
    Say("msvc client: heard one suspend and one resume\n");
    ExitProcess(0);
}
