// SPDX-License-Identifier: MIT
// Process exit with a library-thread subscription left
// (ExitWithLibraryThread.cpp): the process ends promptly with its own exit
// code, and nothing of the library runs on the way out.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::wstring ProgramBeside(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.replace(path.find_last_of(L"\\/") + 1, std::wstring::npos, name);
    return path;
}

std::string ReadAll(const wchar_t* path) {
    std::string text;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(no report file)";
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    return text;
}

TEST(LibraryThreadExit, TheProcessEndsPromptlyWithItsOwnCodeAndNothingOfTheLibraryRuns) {
    struct SCase {
        const wchar_t* m_How;
        DWORD m_ExitCode;
    };
    const SCase cases[] = {
        {L"return", 7},            // from main: the runtime's exit
        {L"exit-process", 9},      // ExitProcess on the main thread
        {L"exit-in-callback", 11}, // ExitProcess on the library thread, inside its callback
    };
    const std::wstring child = ProgramBeside(L"ospm_exit_with_library_thread.exe");
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_How, c.m_How + wcslen(c.m_How)));
        wchar_t report[MAX_PATH];
        ASSERT_NE(GetTempFileNameW(folder, L"osp", 0, report), 0u);
        std::wstring commandLine = L"\"" + child + L"\" \"" + report + L"\" " + c.m_How;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(child.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 30000);
        EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the process did not end within 30 s";
        if (waited != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(exitCode, c.m_ExitCode) << std::hex << "exit code 0x" << exitCode
                                          << " (2: it could not subscribe or heard nothing)";
        EXPECT_EQ(ReadAll(report), "") << "what ran of the library at exit";
        DeleteFileW(report);
    }
}

}  // namespace
