// SPDX-License-Identifier: MIT
#include "ChildProgram.h"

#include <cstdio>
#include <string>

namespace {

// The folder of this program, with its final separator.
std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

void CloseIfOpen(HANDLE handle) {
    if (handle != nullptr) CloseHandle(handle);
}

}  // namespace

CChildProgram::~CChildProgram() {
    CloseIfOpen(m_Process.hThread);
    CloseIfOpen(m_Process.hProcess);
    CloseIfOpen(m_Output);
    CloseIfOpen(m_Input);
}

bool CChildProgram::Start(const char* program, bool pipeInput) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE outputWrite = nullptr;
    HANDLE inputRead = nullptr;
    if (!CreatePipe(&m_Output, &outputWrite, &inheritable, 0)) return false;
    // Only the child's ends are inherited: ours left open in it would keep
    // the pipes from ever reaching their end.
    SetHandleInformation(m_Output, HANDLE_FLAG_INHERIT, 0);
    if (pipeInput) {
        if (!CreatePipe(&inputRead, &m_Input, &inheritable, 0)) {
            CloseHandle(outputWrite);
            return false;
        }
        SetHandleInformation(m_Input, HANDLE_FLAG_INHERIT, 0);
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipeInput ? inputRead : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    std::string commandLine = "\"" + OwnFolder() + program + "\"";
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &m_Process);
    if (!started) {
        std::fprintf(stderr, "driver: cannot start the program (error %lu)\n", GetLastError());
        m_Process = PROCESS_INFORMATION();
    }
    CloseHandle(outputWrite);
    CloseIfOpen(inputRead);
    return started != FALSE;
}

bool CChildProgram::CopyLine() {
    char c = 0;
    DWORD read = 0;
    while (ReadFile(m_Output, &c, 1, &read, nullptr) && read == 1) {
        std::fputc(c, stdout);
        if (c == '\n') {
            std::fflush(stdout);
            return true;
        }
    }
    std::fflush(stdout);
    return false;
}

void CChildProgram::WriteInput(const char* text) {
    DWORD written = 0;
    WriteFile(m_Input, text, static_cast<DWORD>(std::char_traits<char>::length(text)), &written, nullptr);
}

HWND CChildProgram::TopLevelWindow(const char* windowClass, const char* title) const {
    for (DWORD waited = 0; waited < kChildPatienceMs; waited += 50) {
        for (HWND window = FindWindowExA(nullptr, nullptr, windowClass, title); window != nullptr;
             window = FindWindowExA(nullptr, window, windowClass, title)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == m_Process.dwProcessId) return window;
        }
        Sleep(50);
    }
    return nullptr;
}

int CChildProgram::Finish(int verdict, const char* awaited) {
    if (WaitForSingleObject(m_Process.hProcess, kChildPatienceMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "driver: the program did not end after %s\n", awaited);
        TerminateProcess(m_Process.hProcess, 2);
        verdict = 2;
    }
    while (CopyLine()) {
    }
    if (verdict != 0) return verdict;
    DWORD exitCode = 2;
    if (!GetExitCodeProcess(m_Process.hProcess, &exitCode)) exitCode = 2;
    std::printf("driver: the program ended with %lu\n", exitCode);
    return static_cast<int>(exitCode);
}
