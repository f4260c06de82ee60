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
#include <string>

namespace {

const DWORD kPatienceMs = 60000;  // a fresh Wine prefix starts slowly
const DWORD kHoldLimitMs = 2000;  // the library's own bound on a suspend's hold

std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Copies the child's output up to and including its next line; false at its end.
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

// The library thread's hidden top-level window in `processId`.
HWND FindLibraryWindow(DWORD processId) {
    for (DWORD waited = 0; waited < kPatienceMs; waited += 50) {
        for (HWND window = FindWindowExW(nullptr, nullptr, L"STATIC", L"OSPowerMgr"); window != nullptr;
             window = FindWindowExW(nullptr, window, L"STATIC", L"OSPowerMgr")) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId) return window;
        }
        Sleep(50);
    }
    return nullptr;
}

// How long the window took to answer.
ULONGLONG Send(HWND window, WPARAM code) {
    DWORD_PTR result = 0;
    std::printf("driver: sending WM_POWERBROADCAST (%lu)\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    SendMessageTimeoutW(window, WM_POWERBROADCAST, code, 0, SMTO_NORMAL, kPatienceMs, &result);
    return GetTickCount64() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ospm_queue_example_driver PROGRAM\n");
        return 2;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    if (!CreatePipe(&outputRead, &outputWrite, &inheritable, 0) ||
        !CreatePipe(&inputRead, &inputWrite, &inheritable, 0)) {
        return 2;
    }
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    std::string commandLine = "\"" + OwnFolder() + argv[1] + "\"";
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "driver: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(outputWrite);
    CloseHandle(inputRead);

    int verdict = 0;
    HWND window = nullptr;
    if (!CopyLine(outputRead)) {
        std::fprintf(stderr, "driver: the program ended before its first line\n");
        verdict = 2;
    } else if ((window = FindLibraryWindow(process.dwProcessId)) == nullptr) {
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
        DWORD written = 0;
        std::printf("driver: pressing Enter\n");
        std::fflush(stdout);
        WriteFile(inputWrite, "\n", 1, &written, nullptr);
    }
    // Bounded: a program that does not end fails here, not at the test's timeout.
    if (WaitForSingleObject(process.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "driver: the program did not end after Enter\n");
        TerminateProcess(process.hProcess, 2);
        verdict = 2;
    }
    while (CopyLine(outputRead)) {
    }
    DWORD exitCode = 2;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(outputRead);
    CloseHandle(inputWrite);
    if (verdict != 0) return verdict;
    std::printf("driver: the program ended with %lu\n", exitCode);
    return static_cast<int>(exitCode);
}
