// SPDX-License-Identifier: MIT
// Runs a program beside windows of another program, this one's, and fails
// when any of them hears WM_POWERBROADCAST: a program that plays power
// events (the demo's --play) must keep them to its own windows, or every
// program on the desktop takes them for a real suspend.
//
//   ospm_broadcast_witness PROGRAM [ARGS...]   (PROGRAM in this one's folder)
//
// Exit code: PROGRAM's, or 1 when a window here heard a power broadcast, 2
// when the witness could not set itself up or cannot hear broadcasts at all.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int s_Heard = 0;
UINT s_Probe = 0;
bool s_ProbeHeard = false;

LRESULT CALLBACK WitnessProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST) {
        ++s_Heard;
        std::fprintf(stderr, "witness: WM_POWERBROADCAST %lu reached a window of the witness\n",
                     static_cast<unsigned long>(wParam));
        return TRUE;
    }
    if (message == s_Probe && s_Probe != 0) {
        s_ProbeHeard = true;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void HandleMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The folder of this program, with its final separator.
std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

void MakeInheritable(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ospm_broadcast_witness PROGRAM [ARGS...]\n");
        return 2;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WitnessProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrBroadcastWitness";
    if (RegisterClassW(&windowClass) == 0) return 2;
    // A hidden top-level window (what HWND_BROADCAST reaches) and a
    // message-only one (what a search of message-only windows finds).
    const HWND topLevel = CreateWindowExW(0, windowClass.lpszClassName, L"witness",
                                          WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                          windowClass.hInstance, nullptr);
    const HWND messageOnly = CreateWindowExW(0, windowClass.lpszClassName, L"witness", 0, 0, 0, 0,
                                             0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                             nullptr);
    if (topLevel == nullptr || messageOnly == nullptr) return 2;

    // A broadcast of a message of our own, which no other program knows,
    // shows that a broadcast would reach this window.
    s_Probe = RegisterWindowMessageW(L"OSPowerMgr.BroadcastWitness.Probe");
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, s_Probe, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    HandleMessages();
    if (!s_ProbeHeard) {
        std::fprintf(stderr, "witness: a broadcast does not reach the witness's window\n");
        return 2;
    }

    const std::string program = OwnFolder() + argv[1];
    std::string commandLine = "\"" + program + "\"";
    for (int i = 2; i < argc; ++i) commandLine += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    MakeInheritable(startup.hStdInput);
    MakeInheritable(startup.hStdOutput);
    MakeInheritable(startup.hStdError);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "witness: cannot start %s (error %lu)\n", program.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    CloseHandle(process.hThread);
    // Handle what is sent here while the program runs: a sender waits for it.
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1) {
        HandleMessages();
    }
    HandleMessages();
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    if (s_Heard != 0) {
        std::fprintf(stderr, "witness: %d power broadcasts reached another program's windows\n",
                     s_Heard);
        return 1;
    }
    return static_cast<int>(exitCode);
}
