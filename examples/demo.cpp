// SPDX-License-Identifier: MIT
// OSPowerMgr demo: register a callback that prints each notification, live
// through sleep and resume cycles, unregister. `ospm_demo --help` lists the
// modes (kUsage below).
//
// Each cycle announces the suspend twice (query, then suspend) and the
// resume twice (automatic, then suspend-resume), yet the callback hears one
// sleep and one wake-up. Trace lines ("[OSPowerMgr] L4 ...") go to stderr.
#include <cstdio>
#include <cstring>

#include <OSPowerMgr.h>

#include "DemoEvents.h"
#include "DemoKeepAwake.h"
#include "DemoPlatform.h"

namespace {

const char kUsage[] =
    "usage: ospm_demo [--play] [--events [--library-thread]] [--no-window]\n"
    "       ospm_demo --keep-awake SECONDS [--display]\n"
    "       ospm_demo --help\n"
    "\n"
    "  (no option)        on Windows: register a callback and print the system's own\n"
    "                     sleep and wake until Ctrl+C; elsewhere: as --play\n"
    "  --play             play two sleep and resume cycles to this program's own\n"
    "                     windows, as the system's events would reach them (never\n"
    "                     a broadcast to other programs), then end\n"
    "  --events           subscribe to every kind of event through the C interface\n"
    "                     and print each; with --play the library plays the events\n"
    "                     to the subscription (OSPM_SimulateEvent): the cycles and a\n"
    "                     change of the power source, the battery and the display,\n"
    "                     a lock and unlock, and a session ending and its end\n"
    "  --library-thread   with --events: the subscription is heard on the library's\n"
    "                     own thread; no thread of the demo runs a message loop,\n"
    "                     the main thread waits on the console (with --play: plays\n"
    "                     a sleep and wake-up to the subscription, then ends)\n"
    "  --no-window        register from a thread that owns no top-level window,\n"
    "                     only a message loop: the events come to the library's\n"
    "                     own registered window (Windows 8 and later)\n"
    "  --keep-awake SECONDS [--display]\n"
    "                     keep the machine (and the display) awake that long\n"
    "  --help             print this and end\n"
    "\n"
    "OSPM_TRACE_LEVEL=N writes trace lines up to level N only (0: none).\n";

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long eventCode) {
    std::printf("%s callback: %s (event code %lu)\n", DemoPlatform_Now(),
                status == OS_POWERMMGR_STATUS_HIBERNATION ? "going to sleep" : "woke up", eventCode);
    std::fflush(stdout);
}

// --events --library-thread: nothing here handles a message.
int RunOnLibraryThread(bool play) {
    std::printf("subscribing on thread %lu\n", static_cast<unsigned long>(GetCurrentThreadId()));
    OSPM_Subscription* subscription = DemoEvents_Subscribe(true);
    if (subscription == nullptr) {
        std::printf("subscription failed\n");
        return 1;
    }
    if (play) {
        DemoEvents_PlayToLibraryThread();
    } else {
        DemoEvents_WaitOnConsole();
    }
    std::printf("--- unsubscribing ---\n");
    std::fflush(stdout);
    OSPM_Unsubscribe(subscription);
    std::printf("demo finished\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    bool play = false;
    bool topLevelWindow = true;
    bool events = false;
    bool libraryThread = false;
    bool display = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--play") == 0) {
            play = true;
        } else if (std::strcmp(argv[i], "--no-window") == 0) {
            topLevelWindow = false;
        } else if (std::strcmp(argv[i], "--events") == 0) {
            events = true;
        } else if (std::strcmp(argv[i], "--library-thread") == 0) {
            libraryThread = true;
        } else if (std::strcmp(argv[i], "--keep-awake") == 0) {
            if (i + 1 < argc) ++i;  // its number, checked by the keep-awake mode
        } else if (std::strcmp(argv[i], "--display") == 0) {
            display = true;
        } else {
            std::fprintf(stderr, "ospm_demo: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (DemoKeepAwake_Wanted(argc, argv)) {
        const int code = DemoKeepAwake_Run(argc, argv);
        if (code == 2) {
            std::fprintf(stderr, "ospm_demo: --keep-awake needs a number of seconds\n%s", kUsage);
        }
        return code;
    }
    if (display) {
        std::fprintf(stderr, "ospm_demo: --display goes with --keep-awake\n%s", kUsage);
        return 2;
    }
    if (libraryThread) {
        if (!events) {
            std::fprintf(stderr, "ospm_demo: --library-thread goes with --events\n%s", kUsage);
            return 2;
        }
        return RunOnLibraryThread(play);
    }
#if !defined(_WIN32)
    play = true;  // no system power events reach the host layer
#endif
    if (!DemoPlatform_PrepareThread(topLevelWindow)) {
        std::printf("cannot create the demo window\n");
        return 1;
    }
    if (!topLevelWindow) std::printf("this thread owns no top-level window\n");
    std::printf("%s on thread %lu\n", events ? "subscribing" : "registering",
                static_cast<unsigned long>(GetCurrentThreadId()));
    std::fflush(stdout);
    OSPM_Subscription* subscription = nullptr;
    if (events) {
        subscription = DemoEvents_Subscribe();
        if (subscription == nullptr) {
            std::printf("subscription failed\n");
            return 1;
        }
    } else if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) {
        std::printf("registration failed\n");
        return 1;
    }
    if (play) {
        DemoPlatform_PlayCycles(2, events);
    } else {
        std::printf(events ? "waiting for events (pull the charger, lock the screen, let the display "
                             "sleep, sign out); Ctrl+C stops\n"
                           : "waiting for the system to sleep and resume; Ctrl+C stops\n");
        std::fflush(stdout);
        DemoPlatform_RunUntilStopped();
    }
    std::printf(events ? "--- unsubscribing ---\n" : "--- unregistering ---\n");
    std::fflush(stdout);
    if (events) {
        OSPM_Unsubscribe(subscription);
    } else {
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    }
    std::printf("demo finished\n");
    return 0;
}
