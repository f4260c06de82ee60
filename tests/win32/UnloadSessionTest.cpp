// SPDX-License-Identifier: MIT
// Unloading OSPowerMgr.dll while a lock subscription is left: nothing is called into wtsapi32 and it is not freed while the
// DLL unloads (its withdrawal may wait on the session service, and no
// library may be freed under the loader lock), and the WH_GETMESSAGE hook
// for posted session changes goes with the DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <vector>

#include "HookShimControl.h"
#include "ImportPatch.h"
#include "WindowThread.h"

// The shim's recording hook calls (HookShim.h would redirect this file's own).
HHOOK WINAPI HookShim_SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD thread);
BOOL WINAPI HookShim_UnhookWindowsHookEx(HHOOK hook);

namespace {

template <typename To, typename From>
To Cast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}

using FreeLibraryFn = BOOL(WINAPI*)(HMODULE);
using SubscribeFn = void* (__cdecl*)(unsigned int, void (__cdecl*)(unsigned int, unsigned long, void*), void*);

FreeLibraryFn s_RealFreeLibrary = nullptr;
std::atomic<HMODULE> s_WtsApi{nullptr};
// FreeLibrary calls the DLL made for wtsapi32 (the x86 runtime frees a
// library of its own at unload: not counted).
std::atomic<int> s_WtsApiFrees{0};
BOOL WINAPI RecordingFreeLibrary(HMODULE module) {
    if (module != nullptr && module == s_WtsApi.load()) ++s_WtsApiFrees;
    return s_RealFreeLibrary(module);
}

std::atomic<int> s_Events{0};
void __cdecl OnEvent(unsigned int, unsigned long, void*) { ++s_Events; }

const unsigned int kLockAndUnlock = (1u << 6) | (1u << 7);

void HandlePostedMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(UnloadSession, UnloadingWithALockSubscriptionLeftCallsNothingIntoWtsApiAndFreesNothing) {
    CWindowThread gui;
    HookShim_ResetNotify();
    // No suspend/resume registration: the shim keeps those records for the
    // other unload tests, which count them.
    HookShim_HideSuspendResumeOnly(true);
    HWND libraryWindow = nullptr;
    gui.Run([&libraryWindow] {
        HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
        ASSERT_NE(module, nullptr);
        ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "GetProcAddress",
                                      Cast<FARPROC>(&HookShim_GetProcAddress)),
                  nullptr);
        // The hook calls too, so that the shim sees the WH_GETMESSAGE hook.
        ASSERT_NE(ImportPatch_Replace(module, "user32.dll", "SetWindowsHookExW",
                                      Cast<FARPROC>(&HookShim_SetWindowsHookExW)),
                  nullptr);
        ASSERT_NE(ImportPatch_Replace(module, "user32.dll", "UnhookWindowsHookEx",
                                      Cast<FARPROC>(&HookShim_UnhookWindowsHookEx)),
                  nullptr);
        s_RealFreeLibrary = Cast<FreeLibraryFn>(ImportPatch_Replace(
            module, "kernel32.dll", "FreeLibrary", Cast<FARPROC>(&RecordingFreeLibrary)));
        ASSERT_NE(s_RealFreeLibrary, nullptr);
        auto subscribe = Cast<SubscribeFn>(GetProcAddress(module, "OSPM_Subscribe"));
        ASSERT_NE(subscribe, nullptr);
        ASSERT_NE(subscribe(kLockAndUnlock, &OnEvent, nullptr), nullptr);
        // Message-only windows of every process are found: take this thread's.
        HWND window = nullptr;
        while ((window = FindWindowExW(HWND_MESSAGE, window, L"STATIC", nullptr)) != nullptr) {
            if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) break;
        }
        libraryWindow = window;
    });
    ASSERT_NE(libraryWindow, nullptr);
    ASSERT_EQ(HookShim_SessionRegistrations().size(), 1u);
    EXPECT_EQ(HookShim_LiveHooksOn(gui.ThreadId(), WH_GETMESSAGE), 1u);
    const int strayBefore = HookShim_StrayNotifyWithdrawals();
    s_WtsApi = GetModuleHandleW(L"wtsapi32.dll");
    ASSERT_NE(s_WtsApi.load(), nullptr) << "the DLL loaded wtsapi32";
    s_WtsApiFrees = 0;
    gui.Run([] {
        testing::internal::CaptureStderr();
        HMODULE module = GetModuleHandleW(L"OSPowerMgr.dll");
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(FreeLibrary(module));  // the subscription is never withdrawn
        EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
        testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(s_WtsApiFrees, 0) << "the DLL freed wtsapi32 while it unloaded";
    EXPECT_FALSE(HookShim_SessionRegistrations()[0].m_Withdrawn)
        << "the DLL called WTSUnRegisterSessionNotification while it unloaded";
    EXPECT_EQ(HookShim_StrayNotifyWithdrawals(), strayBefore);
    EXPECT_EQ(HookShim_LiveHooksOn(gui.ThreadId(), WH_GETMESSAGE), 0u) << "the posted-change hook stayed";
    // A posted session change on the hooked thread after the unload runs
    // nothing of the DLL's.
    gui.Run([] {
        HandlePostedMessages();
        PostMessageW(nullptr, WM_WTSSESSION_CHANGE, 7, 1);
        HandlePostedMessages();
    });
    EXPECT_FALSE(IsWindow(libraryWindow)) << "the window went with the DLL";
    EXPECT_EQ(s_Events, 0);
    HookShim_HideSuspendResumeOnly(false);
    HookShim_ResetNotify();
}

}  // namespace
