// SPDX-License-Identifier: MIT
#include "DemoKeepAwake.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <OSPowerMgrC.hpp>

#include "DemoPlatform.h"

bool DemoKeepAwake_Wanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-awake") == 0) return true;
    }
    return false;
}

int DemoKeepAwake_Run(int argc, char** argv) {
    long seconds = -1;
    bool display = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-awake") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[i + 1], &end, 10);
            if (end == argv[i + 1] || *end != 0) seconds = -1;
            ++i;
        } else if (std::strcmp(argv[i], "--display") == 0) {
            display = true;
        }
    }
    if (seconds < 0) return 2;  // the caller prints the usage
    const char* what = display ? "the system and the display" : "the system";
    ospm::KeepAwake hold(display ? OSPM_KEEP_DISPLAY : OSPM_KEEP_SYSTEM,
                         L"OSPowerMgr demo: --keep-awake");
    if (!hold) {
        std::printf("the system refused to keep %s awake\n", what);
        return 1;
    }
    std::printf("%s holding %s awake for %ld s (powercfg /requests names \"OSPowerMgr demo: "
                "--keep-awake\")\n",
                DemoPlatform_Now(), what, seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    hold.Reset();
    std::printf("%s released: the machine may sleep again\n", DemoPlatform_Now());
    return 0;
}
