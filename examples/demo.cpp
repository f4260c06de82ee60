// OSPowerMgr demo: register a callback, live through two sleep and resume
// cycles, unregister. On this host the cycles are played by sending
// WM_POWERBROADCAST to the demo thread's window as the system would: each
// suspend is announced (query, then suspend), and each resume arrives twice
// (automatic, then suspend-resume), yet the callback hears one of each.
// Trace lines ("[OSPowerMgr] L4 ...") go to standard error.
#include <cstdio>

#include <OSPowerMgr.h>
#include <OSPowerMgrPlatform.h>

namespace {

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long eventCode) {
    std::printf("callback: %s (event code %lu)\n",
                status == OS_POWERMMGR_STATUS_HIBERNATION ? "going to sleep" : "woke up", eventCode);
    std::fflush(stdout);
}

void Broadcast(WPARAM eventCode, const char* name) {
    std::printf("system:   WM_POWERBROADCAST %s (%lu)\n", name,
                static_cast<unsigned long>(eventCode));
    std::fflush(stdout);
    HostWin32_SendMessage(GetCurrentThreadId(), nullptr, WM_POWERBROADCAST, eventCode, 0);
}

}  // namespace

int main() {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::printf("registering on thread %lu\n", static_cast<unsigned long>(GetCurrentThreadId()));
    std::fflush(stdout);
    if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) {
        std::printf("registration failed\n");
        return 1;
    }
    for (int cycle = 1; cycle <= 2; ++cycle) {
        std::printf("--- cycle %d ---\n", cycle);
        Broadcast(0, "PBT_APMQUERYSUSPEND");
        Broadcast(4, "PBT_APMSUSPEND");
        Broadcast(18, "PBT_APMRESUMEAUTOMATIC");
        Broadcast(7, "PBT_APMRESUMESUSPEND");
    }
    std::printf("--- unregistering ---\n");
    std::fflush(stdout);
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    std::printf("demo finished\n");
    return 0;
}
