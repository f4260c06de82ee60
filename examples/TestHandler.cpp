// SPDX-License-Identifier: MIT
// Testing a low-battery handler without a battery: the library plays the
// change to the program's own subscription, as the system would send it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <OSPowerMgrC.hpp>

std::atomic<bool> g_Warned(false);

// The handler under test: warns below 20 percent.
void OnBattery(unsigned long percent) {
    if (percent < 20) g_Warned = true;
}

int main() {
    ospm::Subscription battery(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY) | OSPM_ON_LIBRARY_THREAD,
                               [](unsigned int, unsigned long percent) { OnBattery(percent); });
    // A value equal to the last one known is a repeat and is not heard, as
    // from the system: 50 first, so that 15 is a change whatever the
    // battery holds now.
    if (!battery || !ospm::simulate(OSPM_EVENT_BATTERY, 50) ||
        !ospm::simulate(OSPM_EVENT_BATTERY, 15)) {
        std::printf("could not play the change\n");
        return 1;
    }
    // Played events arrive in their own time, here on the library's thread.
    for (int i = 0; i < 500 && !g_Warned; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf(g_Warned ? "the handler warned\n" : "the handler did not warn\n");
    return g_Warned ? 0 : 1;
}
