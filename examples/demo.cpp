// OSPowerMgr demo: register a callback that prints each notification, live
// through sleep and resume cycles, unregister.
//
//   ospm_demo          on Windows: wait for the system's own power events
//                      until Ctrl+C; elsewhere: play two cycles
//   ospm_demo --play   play two cycles to this program's own windows, as
//                      the system's broadcast would reach them
//   --events           subscribe to every kind of event through the C
//                      interface instead, and print each as it arrives
//   --no-window        (with either) register from a thread that owns no
//                      top-level window, only a message loop: the events
//                      then come to the library's own registered window
//                      (Windows 8 and later)
//
// Each cycle announces the suspend twice (query, then suspend) and the
// resume twice (automatic, then suspend-resume), yet the callback hears one
// sleep and one wake-up. Trace lines ("[OSPowerMgr] L4 ...") go to stderr.
#include <cstdio>
#include <cstring>

#include <OSPowerMgr.h>

#include "DemoEvents.h"
#include "DemoPlatform.h"

namespace {

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long eventCode) {
    std::printf("%s callback: %s (event code %lu)\n", DemoPlatform_Now(),
                status == OS_POWERMMGR_STATUS_HIBERNATION ? "going to sleep" : "woke up", eventCode);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    bool play = false;
    bool topLevelWindow = true;
    bool events = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--play") == 0) play = true;
        if (std::strcmp(argv[i], "--no-window") == 0) topLevelWindow = false;
        if (std::strcmp(argv[i], "--events") == 0) events = true;
    }
#if !defined(_WIN32)
    play = true;  // no system power events reach the host layer
#endif
    if (!DemoPlatform_PrepareThread(topLevelWindow)) {
        std::printf("cannot create the demo window\n");
        return 1;
    }
    if (!topLevelWindow) std::printf("this thread owns no top-level window\n");
    std::printf("registering on thread %lu\n", static_cast<unsigned long>(GetCurrentThreadId()));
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
        DemoPlatform_PlayCycles(2);
    } else {
        std::printf(events ? "waiting for events (pull the charger, lock the screen, let the display "
                             "sleep, sign out); Ctrl+C stops\n"
                           : "waiting for the system to sleep and resume; Ctrl+C stops\n");
        std::fflush(stdout);
        DemoPlatform_RunUntilStopped();
    }
    std::printf("--- unregistering ---\n");
    std::fflush(stdout);
    if (events) {
        OSPM_Unsubscribe(subscription);
    } else {
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    }
    std::printf("demo finished\n");
    return 0;
}
