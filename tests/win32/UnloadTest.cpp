// SPDX-License-Identifier: MIT
// Loading and unloading OSPowerMgr.dll at run time, as a plug-in host does.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrTypes.h>

#include "HookShimControl.h"
#include "ImportPatch.h"
#include "WindowThread.h"

namespace {

using RegisterFn = bool (*)(OS_POWERMMGR_CALLBACK);
// Parts of the exported names, each in one export only: GCC and MSVC
// decorate the names differently, the export-table test pins GCC's.
const char kRegister[] = "OS_PowerMgr_RegisterForSystemPower";
const char kSingleton[] = "m_PowerMgr";

// The address of the module's one export whose name contains `part`.
FARPROC FindExport(HMODULE module, const char* part) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) return nullptr;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const char* found = nullptr;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        if (std::strstr(name, part) == nullptr) continue;
        if (found != nullptr) return nullptr;  // ambiguous: not the export meant
        found = name;
    }
    return found != nullptr ? GetProcAddress(module, found) : nullptr;
}

std::atomic<int> s_Heard{0};
void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) { ++s_Heard; }

std::atomic<int> s_LowerCalls{0};
LRESULT CALLBACK LowerHook(int nCode, WPARAM wParam, LPARAM lParam) {
    ++s_LowerCalls;
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}

// Lets the calling thread handle what was posted to it (a WM_CLOSE, say).
void HandlePostedMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// On the calling thread, below the hook to come: a hook of the program's
// own; then loads the DLL and routes its run-time lookups through the shim.
void HookAndLoadHere(HMODULE& module) {
    ASSERT_NE(SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId()), nullptr);
    module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "GetProcAddress",
                                  FunctionCast<FARPROC>(&HookShim_GetProcAddress)),
              nullptr);
}

// As HookAndLoadHere, then registers OnPower through the DLL's export.
void HookLoadAndRegisterHere() {
    HMODULE module = nullptr;
    HookAndLoadHere(module);
    if (module == nullptr) return;
    auto registerFn =
        reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(FindExport(module, kRegister)));
    ASSERT_NE(registerFn, nullptr);
    ASSERT_TRUE(registerFn(OnPower));
}

// Unloads the DLL, which the calling thread finds loaded once.
void UnloadHere() {
    testing::internal::CaptureStderr();
    HMODULE module = GetModuleHandleW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));  // the registration is never withdrawn
    EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST(Unload, LoadingAndUnloadingCreatesNothingAndTracesNothing) {
    testing::internal::CaptureStderr();
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    auto* singleton = reinterpret_cast<void**>(FindExport(module, kSingleton));
    ASSERT_NE(singleton, nullptr);
    EXPECT_EQ(*singleton, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Unload, UnloadingWithARegistrationLeftTakesTheHookAlong) {
    CWindowThread gui;
    gui.Run(HookLoadAndRegisterHere);
    BroadcastPower(4);
    EXPECT_EQ(s_Heard, 1);
    const std::vector<SPowerRegistration> registrations = HookShim_PowerRegistrations();
    ASSERT_EQ(registrations.size(), 1u) << "the DLL registered its window for suspend/resume";
    const HWND notifyWindow = registrations[0].m_Window;
    EXPECT_TRUE(IsWindow(notifyWindow));
    gui.Run([notifyWindow] {
        UnloadHere();
        // DestroyWindow would send messages and run other modules' hooks
        // under the loader lock; the window closes at the next messages.
        EXPECT_TRUE(IsWindow(notifyWindow)) << "destroyed inside DllMain";
        HandlePostedMessages();
    });
    // Messages to the thread would now run a hook in unmapped code.
    s_LowerCalls = 0;
    SendMessageW(gui.MessageOnly(), WM_NULL, 0, 0);
    BroadcastPower(18);
    EXPECT_GE(s_LowerCalls, 2) << "the hooks below still get every message";
    EXPECT_EQ(s_Heard, 1);
    EXPECT_TRUE(HookShim_PowerRegistrations().at(0).m_Withdrawn)
        << "the notification was withdrawn with its handle";
    EXPECT_EQ(HookShim_StrayWithdrawals(), 0);
    EXPECT_FALSE(IsWindow(notifyWindow)) << "the window went with the DLL";
}

TEST(Unload, UnloadingFromAnotherThreadWhileTheHookedThreadIsIdleTakesTheHookAlong) {
    s_Heard = 0;
    const int strayBefore = HookShim_StrayWithdrawals();
    CWindowThread gui;
    gui.Run(HookLoadAndRegisterHere);
    BroadcastPower(4);
    EXPECT_EQ(s_Heard, 1);
    const SPowerRegistration registration = HookShim_PowerRegistrations().back();
    ASSERT_FALSE(registration.m_Withdrawn);
    ASSERT_TRUE(IsWindow(registration.m_Window));
    UnloadHere();  // here, while the hooked thread waits for messages
    EXPECT_TRUE(HookShim_PowerRegistrations().back().m_Withdrawn)
        << "the notification was withdrawn with its handle";
    EXPECT_EQ(HookShim_StrayWithdrawals(), strayBefore);
    gui.Run(HandlePostedMessages);
    EXPECT_FALSE(IsWindow(registration.m_Window)) << "closed once its thread handled messages";
    // Messages to the thread would now run a hook in unmapped code.
    s_LowerCalls = 0;
    SendMessageW(gui.MessageOnly(), WM_NULL, 0, 0);
    BroadcastPower(18);
    EXPECT_GE(s_LowerCalls, 2) << "the hooks below still get every message";
    EXPECT_EQ(s_Heard, 1);
}

std::atomic<int> s_Events{0};
void __cdecl OnEvent(unsigned int, unsigned long, void*) { ++s_Events; }
using SubscribeFn = void* (__cdecl*)(unsigned int, void (__cdecl*)(unsigned int, unsigned long, void*), void*);

TEST(Unload, UnloadingWhileSubscribedTakesEverythingAlong) {
    CWindowThread gui;
    HWND libraryWindow = nullptr;
    const size_t settingsBefore = HookShim_SettingRegistrations().size();
    gui.Run([&libraryWindow] {
        HMODULE module = nullptr;
        HookAndLoadHere(module);
        ASSERT_NE(module, nullptr);
        // The C interface's names are undecorated on every architecture.
        auto subscribe = FunctionCast<SubscribeFn>(GetProcAddress(module, "OSPM_Subscribe"));
        ASSERT_NE(subscribe, nullptr);
        ASSERT_NE(subscribe(0x3FEu, &OnEvent, nullptr), nullptr);  // every kind
        // Message-only windows of every process are found: take this thread's.
        HWND window = nullptr;
        while ((window = FindWindowExW(HWND_MESSAGE, window, L"STATIC", nullptr)) != nullptr) {
            if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) break;
        }
        libraryWindow = window;
    });
    ASSERT_NE(libraryWindow, nullptr);
    SendMessageW(libraryWindow, WM_POWERBROADCAST, 4, 0);
    EXPECT_EQ(s_Events, 1);
    const std::vector<SSettingRegistration> settings = HookShim_SettingRegistrations();
    ASSERT_EQ(settings.size(), settingsBefore + 3) << "power source, battery and display";
    gui.Run([] {
        UnloadHere();
        HandlePostedMessages();
    });
    for (size_t i = settingsBefore; i < settings.size(); ++i) {
        EXPECT_TRUE(HookShim_SettingRegistrations()[i].m_Withdrawn) << "withdrawn with its handle";
    }
    EXPECT_EQ(HookShim_StrayNotifyWithdrawals(), 0);
    EXPECT_FALSE(IsWindow(libraryWindow)) << "the window went with the DLL";
    s_LowerCalls = 0;
    SendMessageW(gui.MessageOnly(), WM_NULL, 0, 0);
    SendMessageW(gui.MessageOnly(), WM_POWERBROADCAST, 18, 0);
    SendMessageW(gui.MessageOnly(), WM_QUERYENDSESSION, 0, 0);
    EXPECT_GE(s_LowerCalls, 3) << "the hooks below still get every message";
    EXPECT_EQ(s_Events, 1);
}

// A program that exits with a registration left, and reports the DLL's
// calls that would undo it (ExitWithRegistration.cpp).
TEST(Unload, ProcessExitWithARegistrationLeftRunsNothingOfTheLibrarys) {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring child(program, length);
    child.replace(child.find_last_of(L"\\/") + 1, std::wstring::npos,
                  L"ospm_exit_with_registration.exe");
    wchar_t folder[MAX_PATH];
    wchar_t report[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameW(folder, L"osp", 0, report), 0u);
    std::wstring commandLine = L"\"" + child + L"\" \"" + report + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(child.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u);

    std::string written;
    HANDLE file = CreateFileW(report, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        written.append(buffer, read);
    }
    CloseHandle(file);
    DeleteFileW(report);
    EXPECT_EQ(written, "heard 4\nexiting\n") << "after `exiting`: the library's calls at exit";
}

}  // namespace

// The library thread's own reference on the module: a client's FreeLibrary
// while such a subscription remains leaves the DLL loaded and heard; once
// the subscription is withdrawn inside its callback, the thread ends and
// the DLL goes.
namespace {

using UnsubscribeFn = void(OSPM_CALL*)(OSPM_Subscription*);
UnsubscribeFn s_Unsubscribe = nullptr;
OSPM_Subscription* s_Subscription = nullptr;
std::atomic<int> s_Suspends{0};

void OSPM_CALL WithdrawOnResume(unsigned int kind, unsigned long, void*) {
    if (kind == OSPM_EVENT_SUSPEND) ++s_Suspends;
    if (kind == OSPM_EVENT_RESUME) s_Unsubscribe(s_Subscription);  // the DLL is still mapped
}

// The library thread's hidden top-level window in this process: the other
// test programs of the prefix may run library threads of their own.
HWND OwnLibraryThreadWindow() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, nullptr, L"OSPowerMgr")) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
    return done();
}

}  // namespace

TEST(Unload, FreeLibraryWhileTheLibraryThreadIsSubscribedLeavesTheDllUntilItsLastWithdrawal) {
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    const auto subscribe = reinterpret_cast<SubscribeFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "OSPM_Subscribe")));
    s_Unsubscribe = reinterpret_cast<UnsubscribeFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "OSPM_Unsubscribe")));
    ASSERT_NE(subscribe, nullptr);
    ASSERT_NE(s_Unsubscribe, nullptr);
    const unsigned int events = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;
    s_Subscription = static_cast<OSPM_Subscription*>(subscribe(events, &WithdrawOnResume, nullptr));
    ASSERT_NE(s_Subscription, nullptr);
    const HWND top = OwnLibraryThreadWindow();
    ASSERT_NE(top, nullptr) << "no top-level window of the library thread";
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(top, nullptr));
    ASSERT_NE(thread, nullptr);

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_NE(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr) << "the DLL went with its thread alive";
    SendMessageW(top, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(s_Suspends.load(), 1) << "the freed DLL's thread did not hear the suspend";
    SendMessageW(top, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0)
        << "the thread did not end after its last subscription was withdrawn in its callback";
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"OSPowerMgr.dll") == nullptr; }))
        << "the DLL stayed loaded after its thread ended";
    EXPECT_FALSE(IsWindow(top)) << "the thread's window outlived it";
    CloseHandle(thread);
}
