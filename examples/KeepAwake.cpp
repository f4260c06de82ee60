// SPDX-License-Identifier: MIT
// Keeping the display (and with it the machine) on from C++ while slides run.
#include <cstdio>

#include <OSPowerMgrC.hpp>

namespace {

void RunPresentation() { std::printf("presenting\n"); }

}  // namespace

int main() {
    {
        ospm::KeepAwake hold(OSPM_KEEP_DISPLAY, L"Presenting slides");  // move-only
        if (!hold) { /* refused */
            std::printf("keep-awake refused\n");
            return 1;
        }
        RunPresentation();
    }   // ended here
    std::printf("released\n");
    return 0;
}
