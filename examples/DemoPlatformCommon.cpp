// SPDX-License-Identifier: MIT
#include <cstdio>

#include "DemoEvents.h"
#include "DemoPlatform.h"

namespace {

struct SEvent {
    WPARAM m_Code;
    const char* m_Name;
};
const SEvent kCycle[] = {{0, "PBT_APMQUERYSUSPEND"},
                         {4, "PBT_APMSUSPEND"},
                         {18, "PBT_APMRESUMEAUTOMATIC"},
                         {7, "PBT_APMRESUMESUSPEND"}};

}  // namespace

// Plays on the calling thread (the platform files decide which). The C++
// interface's callbacks hear what reaches the demo's windows; the C
// interface's subscription, what the library plays to it.
void DemoPlatform_PlayHere(int cycles, bool everyKind) {
    if (everyKind) {
        DemoEvents_Play(cycles);
        return;
    }
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        std::printf("--- cycle %d ---\n", cycle);
        for (const SEvent& event : kCycle) {
            std::printf("%s system:   WM_POWERBROADCAST %s (%lu)\n", DemoPlatform_Now(),
                        event.m_Name, static_cast<unsigned long>(event.m_Code));
            std::fflush(stdout);
            DemoPlatform_Broadcast(event.m_Code);
        }
    }
}
