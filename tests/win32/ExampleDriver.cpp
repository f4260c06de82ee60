// SPDX-License-Identifier: MIT
// Runs a window example as the system would drive it: starts PROGRAM (in
// this one's folder), waits for its first line (it has subscribed by then),
// sends its top-level window of class CLASS a suspend and a resume as the
// system's broadcast would reach it, then closes the window. PROGRAM's
// output is copied to this one's, for the test to read.
//
//   ospm_example_driver CLASS PROGRAM
//
// Exit code: PROGRAM's, or 2 when it could not be driven (no start, no
// first line, no window, no end within the time allowed).
#include <windows.h>

#include <cstdio>

#include "ChildProgram.h"

namespace {

void Send(HWND window, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    std::printf("driver: sending message 0x%04x (%lu)\n", message, static_cast<unsigned long>(wParam));
    std::fflush(stdout);
    SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, kChildPatienceMs, &result);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ospm_example_driver CLASS PROGRAM\n");
        return 2;
    }
    CChildProgram program;
    if (!program.Start(argv[2], false)) return 2;

    int verdict = 0;
    HWND window = nullptr;
    if (!program.CopyLine()) {
        std::fprintf(stderr, "driver: the program ended before its first line\n");
        verdict = 2;
    } else if ((window = program.TopLevelWindow(argv[1], nullptr)) == nullptr) {
        std::fprintf(stderr, "driver: no window of the program's class\n");
        verdict = 2;
    } else {
        Send(window, WM_POWERBROADCAST, PBT_APMSUSPEND);
        Send(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
        Send(window, WM_CLOSE, 0);
    }
    // Its few lines fit in the pipe meanwhile.
    return program.Finish(verdict, "its window was closed");
}
