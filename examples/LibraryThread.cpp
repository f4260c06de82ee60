// SPDX-License-Identifier: MIT
// Sleep and wake in a program that handles no window messages: the
// subscription's flag has the library's own thread hear them. The main
// thread only waits for Enter.
#include <cstdio>

#include <OSPowerMgrC.h>
#include <OSPowerMgrC.hpp>

int main() {
    const unsigned int events = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;
    // Called on the library's thread: keep it short.
    ospm::Subscription sleepWake(events, [](unsigned int kind, unsigned long code) {
        std::printf("%s (%lu)\n", kind == OSPM_EVENT_SUSPEND ? "suspend" : "resume", code);
        std::fflush(stdout);
    });
    if (!sleepWake) {
        std::fprintf(stderr, "the subscription was refused\n");
        return 1;
    }
    std::printf("listening; press Enter to end\n");
    std::getchar();
    return 0;
}
