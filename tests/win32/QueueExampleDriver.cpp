// SPDX-License-Identifier: MIT
// Runs the queue example as a user and the system would: starts PROGRAM (in
// this one's folder) with a pipe for its input, waits for its first line
// (its queue is open by then), sends the library thread's hidden window in
// that process a suspend and a resume as the system's broadcast would reach
// it, then presses Enter (a line on its input). The suspend must come back
// once the program has taken it, well before the two seconds the library
// holds it at most. PROGRAM's output is copied to this one's.
//
//   ospm_queue_example_driver PROGRAM
//
// Exit code: PROGRAM's, or 2 when it could not be driven or the suspend was
// held for longer than the program needed.
#include <windows.h>

#include <cstdio>

#include "ChildProgram.h"

namespace {

const DWORD kHoldLimitMs = 2000;  // the library's own bound on a suspend's hold

// How long the window took to answer.
ULONGLONG Send(HWND window, WPARAM code) {
    DWORD_PTR result = 0;
    std::printf("driver: sending WM_POWERBROADCAST (%lu)\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    SendMessageTimeoutW(window, WM_POWERBROADCAST, code, 0, SMTO_NORMAL, kChildPatienceMs, &result);
    return GetTickCount64() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ospm_queue_example_driver PROGRAM\n");
        return 2;
    }
    CChildProgram program;
    if (!program.Start(argv[1], true)) return 2;

    int verdict = 0;
    HWND window = nullptr;
    if (!program.CopyLine()) {
        std::fprintf(stderr, "driver: the program ended before its first line\n");
        verdict = 2;
    } else if ((window = program.TopLevelWindow(nullptr, "OSPowerMgr")) == nullptr) {
        // The library thread's hidden window, known by its title whatever its class.
        std::fprintf(stderr, "driver: no library thread window in the program\n");
        verdict = 2;
    } else {
        const ULONGLONG held = Send(window, PBT_APMSUSPEND);
        std::printf("driver: the suspend was answered after %llu ms\n", held);
        if (held >= kHoldLimitMs - 100) {
            std::fprintf(stderr, "driver: the suspend was held until the limit: the program never took it\n");
            verdict = 2;
        }
        Send(window, PBT_APMRESUMEAUTOMATIC);
        std::printf("driver: pressing Enter\n");
        std::fflush(stdout);
        program.WriteInput("\n");
    }
    return program.Finish(verdict, "Enter");
}
