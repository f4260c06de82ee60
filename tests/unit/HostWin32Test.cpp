// SPDX-License-Identifier: MIT
// The host layer behaves as the platform does where the library relies on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <HostWin32.h>

namespace {

std::string g_Order;

template <char Name>
LRESULT CALLBACK Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    g_Order += Name;
    const LRESULT below = CallNextHookEx(nullptr, nCode, wParam, lParam);
    return below * 10 + (Name - 'a' + 1);
}

HWND Window() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10)); }

TEST(HostWin32, NewestHookRunsFirstAndCallNextHookExWalksDown) {
    const DWORD self = GetCurrentThreadId();
    HHOOK a = SetWindowsHookExW(WH_CALLWNDPROC, Hook<'a'>, nullptr, self);
    HHOOK b = SetWindowsHookExW(WH_CALLWNDPROC, Hook<'b'>, nullptr, self);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(HostWin32_HookThread(a), self);
    g_Order.clear();
    EXPECT_EQ(HostWin32_SendMessage(self, Window(), WM_NULL, 0, 0), 12);  // b over a
    EXPECT_EQ(g_Order, "ba");
    EXPECT_TRUE(UnhookWindowsHookEx(b));
    EXPECT_FALSE(UnhookWindowsHookEx(b));
    g_Order.clear();
    EXPECT_EQ(HostWin32_SendMessage(self, Window(), WM_NULL, 0, 0), 1);
    EXPECT_EQ(g_Order, "a");
    EXPECT_TRUE(UnhookWindowsHookEx(a));
    EXPECT_EQ(HostWin32_HookCount(), 0u);
}

HHOOK g_Lower;
LRESULT CALLBACK RemovesTheNextOne(int nCode, WPARAM wParam, LPARAM lParam) {
    UnhookWindowsHookEx(g_Lower);
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

TEST(HostWin32, HookRemovedWhileTheChainRunsIsNotCalled) {
    const DWORD self = GetCurrentThreadId();
    g_Lower = SetWindowsHookExW(WH_CALLWNDPROC, Hook<'a'>, nullptr, self);
    HHOOK top = SetWindowsHookExW(WH_CALLWNDPROC, RemovesTheNextOne, nullptr, self);
    g_Order.clear();
    EXPECT_EQ(HostWin32_SendMessage(self, Window(), WM_NULL, 0, 0), 0);
    EXPECT_EQ(g_Order, "");
    UnhookWindowsHookEx(top);
}

TEST(HostWin32, SentFromAnotherThreadRunsOnTheOwnerAndTheSenderWaits) {
    std::atomic<DWORD> owner{0};
    static std::atomic<DWORD> s_RanOn;
    s_RanOn = 0;
    std::thread window([&] {
        SetWindowsHookExW(
            WH_CALLWNDPROC,
            [](int, WPARAM wParam, LPARAM lParam) -> LRESULT {
                s_RanOn = GetCurrentThreadId();
                const auto* record = reinterpret_cast<const CWPSTRUCT*>(lParam);
                return static_cast<LRESULT>(record->wParam) + (wParam != 0 ? 1000 : 0);
            },
            nullptr, GetCurrentThreadId());
        owner = GetCurrentThreadId();
        HostWin32_RunMessageLoop();
    });
    while (owner == 0) std::this_thread::yield();
    EXPECT_EQ(HostWin32_SendMessage(owner, Window(), WM_POWERBROADCAST, 7, 0), 7)
        << "the result comes back; wParam 0: sent by another thread";
    EXPECT_EQ(s_RanOn, owner.load());
    HostWin32_PostQuit(owner);
    window.join();
    EXPECT_EQ(HostWin32_HookCount(), 0u) << "an ended thread takes its hooks";
    EXPECT_EQ(HostWin32_SendMessage(owner, Window(), WM_NULL, 0, 0), 0) << "no such thread";
}

TEST(HostWin32, InstallationFailsOnRequestAndForUnsupportedKinds) {
    const DWORD self = GetCurrentThreadId();
    HostWin32_FailHookInstalls(1);
    EXPECT_EQ(SetWindowsHookExW(WH_CALLWNDPROC, Hook<'a'>, nullptr, self), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_CALLWNDPROC, Hook<'a'>, nullptr, 0), nullptr) << "global";
    EXPECT_EQ(SetWindowsHookExW(2, Hook<'a'>, nullptr, self), nullptr);
    HHOOK ok = SetWindowsHookExW(WH_CALLWNDPROC, Hook<'a'>, nullptr, self);
    EXPECT_NE(ok, nullptr);
    UnhookWindowsHookEx(ok);
}

TEST(HostWin32, WindowsAndThreadHandlesFollowTheirThread) {
    HWND window = nullptr;
    HANDLE thread = nullptr;
    bool closedByLoop = false;
    std::atomic<DWORD> owner{0};
    std::thread worker([&] {
        window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        owner = GetCurrentThreadId();
        HostWin32_RunMessageLoop();
        closedByLoop = !IsWindow(window);
    });
    while (owner == 0) std::this_thread::yield();
    ASSERT_TRUE(IsWindow(window));
    EXPECT_FALSE(DestroyWindow(window)) << "not the owner thread";
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    HostWin32_PostQuit(owner);
    worker.join();
    EXPECT_TRUE(closedByLoop) << "the loop handles a posted WM_CLOSE";
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "ended";
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(HostWin32_OpenHandles(), 0u);
}

TEST(HostWin32, ThreadsOwnHandleComesFromItsPseudoHandleEvenWhereOpenThreadIsRefused) {
    HANDLE thread = nullptr;
    std::atomic<DWORD> owner{0};
    std::thread worker([&] {
        const HANDLE process = GetCurrentProcess();
        HostWin32_DenyOpenThread(TRUE);
        EXPECT_EQ(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()), nullptr);
        EXPECT_TRUE(DuplicateHandle(process, GetCurrentThread(), process, &thread, SYNCHRONIZE,
                                    FALSE, 0));
        HostWin32_DenyOpenThread(FALSE);
        HANDLE refused = nullptr;
        struct SCase {
            const char* m_Name;
            HANDLE m_Source;
            DWORD m_Access;
            int m_Failures;
        };
        const SCase cases[] = {{"injected failure", GetCurrentThread(), SYNCHRONIZE, 1},
                               {"not the thread's pseudo handle", process, SYNCHRONIZE, 0},
                               {"other access", GetCurrentThread(), 0x1, 0}};
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.m_Name);
            HostWin32_FailDuplicateHandles(c.m_Failures);
            EXPECT_FALSE(DuplicateHandle(process, c.m_Source, process, &refused, c.m_Access,
                                         FALSE, 0));
            EXPECT_EQ(refused, nullptr);
        }
        owner = GetCurrentThreadId();
        HostWin32_RunMessageLoop();
    });
    while (owner == 0) std::this_thread::yield();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(HostWin32_OpenHandles(), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    HostWin32_PostQuit(owner);
    worker.join();
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "ended";
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(HostWin32_OpenHandles(), 0u);
}

TEST(HostWin32, WindowCallsAndWithdrawalsNamingNothingLiveAreCounted) {
    HWND gone = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));
    HWND live = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    struct SCase {
        const char* m_Name;
        BOOL (*m_Call)(HWND);
        HWND m_Window;
        size_t m_Stray;
    };
    const SCase cases[] = {
        {"destroying a window that is gone", [](HWND w) { return DestroyWindow(w); }, gone, 1},
        {"posting to a window that is gone",
         [](HWND w) { return PostMessageW(w, WM_CLOSE, 0, 0); }, gone, 1},
        {"destroying a handle never given", [](HWND w) { return DestroyWindow(w); }, Window(), 1},
        {"destroying another thread's window",
         [](HWND w) {
             BOOL result = TRUE;
             std::thread([&] { result = DestroyWindow(w); }).join();
             return result;
         },
         live, 1},
        {"destroying a live window of this thread", [](HWND w) { return DestroyWindow(w); }, live,
         0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const size_t before = HostWin32_StrayWindowCalls();
        EXPECT_EQ(c.m_Call(c.m_Window), c.m_Stray == 0 ? TRUE : FALSE);
        EXPECT_EQ(HostWin32_StrayWindowCalls() - before, c.m_Stray);
    }

    using RegisterFn = HPOWERNOTIFY(WINAPI*)(HANDLE, DWORD);
    using UnregisterFn = BOOL(WINAPI*)(HPOWERNOTIFY);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto registerFn = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "RegisterSuspendResumeNotification")));
    auto unregisterFn = reinterpret_cast<UnregisterFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "UnregisterSuspendResumeNotification")));
    ASSERT_NE(registerFn, nullptr);
    ASSERT_NE(unregisterFn, nullptr);
    const HPOWERNOTIFY registration = registerFn(Window(), DEVICE_NOTIFY_WINDOW_HANDLE);
    const size_t before = HostWin32_StrayWithdrawals();
    EXPECT_TRUE(unregisterFn(registration));
    EXPECT_EQ(HostWin32_StrayWithdrawals(), before);
    EXPECT_FALSE(unregisterFn(registration)) << "withdrawn already";
    EXPECT_EQ(HostWin32_StrayWithdrawals(), before + 1);
}

// The last of a thread's exit: its thread-local objects go after its
// routine has returned, this one slowly, and says when it has gone.
std::atomic<int> s_ExitsDone{0};
struct SSlowThreadExit {
    ~SSlowThreadExit() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++s_ExitsDone;
    }
};
thread_local SSlowThreadExit t_SlowExit;

DWORD WINAPI EndSlowly(LPVOID) {
    (void)&t_SlowExit;  // made on this thread, so that it goes with it
    return 0;
}

// A wait on a thread's handle returns once the thread is over, its exit
// done, as on Windows; a thread left to end on its own is joined by the
// next call that closes a handle, so none is left running, its memory held,
// when the process exits.
TEST(HostWin32, AThreadWaitedForIsOver) {
    for (int round = 0; round < 5; ++round) {
        const int before = s_ExitsDone.load();
        HANDLE thread = CreateThread(nullptr, 0, EndSlowly, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(s_ExitsDone.load(), before + 1) << "round " << round;
        CloseHandle(thread);
    }
    const int before = s_ExitsDone.load();
    HANDLE unwaited = CreateThread(nullptr, 0, EndSlowly, nullptr, 0, nullptr);
    ASSERT_NE(unwaited, nullptr);
    while (HostWin32_RunningCreatedThreads() != 0) std::this_thread::yield();
    CloseHandle(unwaited);
    EXPECT_EQ(s_ExitsDone.load(), before + 1);
}

TEST(HostWin32, SuspendResumeCallsCanBeHidden) {
    const HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
    ASSERT_NE(user32, nullptr);
    EXPECT_NE(GetProcAddress(user32, "RegisterSuspendResumeNotification"), nullptr);
    EXPECT_NE(GetProcAddress(user32, "UnregisterSuspendResumeNotification"), nullptr);
    EXPECT_EQ(GetProcAddress(user32, "SetWindowsHookExW"), nullptr);
    HostWin32_HideSuspendResumeNotification(TRUE);
    EXPECT_EQ(GetProcAddress(user32, "RegisterSuspendResumeNotification"), nullptr);
    HostWin32_HideSuspendResumeNotification(FALSE);
}

}  // namespace
