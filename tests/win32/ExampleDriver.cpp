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
#include <string>

namespace {

const DWORD kPatienceMs = 60000;  // a fresh Wine prefix starts slowly

std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Copies the child's output up to and including its next line; false at
// its end.
bool CopyLine(HANDLE output) {
    char c = 0;
    DWORD read = 0;
    while (ReadFile(output, &c, 1, &read, nullptr) && read == 1) {
        std::fputc(c, stdout);
        if (c == '\n') {
            std::fflush(stdout);
            return true;
        }
    }
    std::fflush(stdout);
    return false;
}

HWND FindProgramWindow(const char* windowClass, DWORD processId) {
    for (DWORD waited = 0; waited < kPatienceMs; waited += 50) {
        for (HWND window = FindWindowExA(nullptr, nullptr, windowClass, nullptr); window != nullptr;
             window = FindWindowExA(nullptr, window, windowClass, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId) return window;
        }
        Sleep(50);
    }
    return nullptr;
}

void Send(HWND window, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    std::printf("driver: sending message 0x%04x (%lu)\n", message, static_cast<unsigned long>(wParam));
    std::fflush(stdout);
    SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, kPatienceMs, &result);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ospm_example_driver CLASS PROGRAM\n");
        return 2;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return 2;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::string commandLine = "\"" + OwnFolder() + argv[2] + "\"";
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "driver: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(writeEnd);

    int verdict = 0;
    HWND window = nullptr;
    if (!CopyLine(readEnd)) {
        std::fprintf(stderr, "driver: the program ended before its first line\n");
        verdict = 2;
    } else if ((window = FindProgramWindow(argv[1], process.dwProcessId)) == nullptr) {
        std::fprintf(stderr, "driver: no window of the program's class\n");
        verdict = 2;
    } else {
        Send(window, WM_POWERBROADCAST, PBT_APMSUSPEND);
        Send(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
        Send(window, WM_CLOSE, 0);
    }
    // Bounded: a program that does not end fails here, not at the test's timeout.
    // Its few lines fit in the pipe meanwhile.
    if (WaitForSingleObject(process.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "driver: the program did not end after its window was closed\n");
        TerminateProcess(process.hProcess, 2);
        verdict = 2;
    }
    while (CopyLine(readEnd)) {
    }
    DWORD exitCode = 2;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    if (verdict != 0) return verdict;
    std::printf("driver: the program ended with %lu\n", exitCode);
    return static_cast<int>(exitCode);
}
