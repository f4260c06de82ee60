// SPDX-License-Identifier: MIT
// The hooked thread's notification window on the host layer: created and
// registered with the hook, undone with it, renewed after the hooked thread
// has ended.
#include <thread>

#include "PowerTestSupport.h"

using namespace PowerTest;
using Texts = std::vector<std::string>;

namespace {

std::vector<HWND> WindowsOf(DWORD thread) {
    std::vector<HWND> windows(HostWin32_WindowsOf(thread, nullptr, 0));
    windows.resize(HostWin32_WindowsOf(thread, windows.data(), windows.size()));
    return windows;
}

std::vector<HOSTWIN32_POWER_REGISTRATION> Registrations() {
    std::vector<HOSTWIN32_POWER_REGISTRATION> all(HostWin32_PowerRegistrations(nullptr, 0));
    all.resize(HostWin32_PowerRegistrations(all.data(), all.size()));
    return all;
}

size_t LiveRegistrations() {
    size_t live = 0;
    for (const auto& registration : Registrations()) live += registration.withdrawn ? 0 : 1;
    return live;
}

// Handles what was posted to this thread, then returns.
void HandlePostedMessages() {
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
}

class NotifyWindowTest : public PowerMgrTest {
protected:
    void TearDown() override {
        HostWin32_HideSuspendResumeNotification(FALSE);
        HostWin32_FailWindowCreations(0);
        HostWin32_FailPowerRegistrations(0);
        HostWin32_DenyOpenThread(FALSE);
        HostWin32_FailDuplicateHandles(0);
        EXPECT_EQ(LiveRegistrations(), 0u) << "a notification registration was left";
        EXPECT_EQ(HostWin32_OpenHandles(), 0u) << "a thread handle was left open";
        PowerMgrTest::TearDown();
    }
};

TEST_F(NotifyWindowTest, HookedThreadGetsOneRegisteredWindowThatTeardownTakesAway) {
    struct SCase {
        const char* m_Name;
        bool m_FromHookedThread;
    };
    const SCase cases[] = {{"teardown on the hooked thread", true},
                           {"teardown from another thread", false}};
    const DWORD self = GetCurrentThreadId();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ASSERT_TRUE(Register(Callback<'A'>));
        std::thread([] { Register(Callback<'B'>); }).join();
        const std::vector<HWND> windows = WindowsOf(self);
        ASSERT_EQ(windows.size(), 1u);
        const std::vector<HOSTWIN32_POWER_REGISTRATION> all = Registrations();
        ASSERT_EQ(LiveRegistrations(), 1u);
        EXPECT_EQ(all.back().window, windows[0]);
        EXPECT_EQ(all.back().flags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
        HostWin32_SendMessage(self, windows[0], WM_POWERBROADCAST, 4, 0);
        EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"}));

        Unregister(Callback<'B'>);
        if (c.m_FromHookedThread) {
            Unregister(Callback<'A'>);
        } else {
            std::thread([] { Unregister(Callback<'A'>); }).join();
            EXPECT_TRUE(IsWindow(windows[0])) << "only its own thread may destroy it";
            HandlePostedMessages();
        }
        EXPECT_FALSE(IsWindow(windows[0]));
        EXPECT_TRUE(Registrations().back().withdrawn) << "withdrawn with its own handle";
    }
}

TEST_F(NotifyWindowTest, WithoutTheWindowEverythingWorksAsBefore) {
    struct SCase {
        const char* m_Name;
        void (*m_Arrange)();
    };
    const SCase cases[] = {
        {"user32 without the calls", [] { HostWin32_HideSuspendResumeNotification(TRUE); }},
        {"window creation fails", [] { HostWin32_FailWindowCreations(1); }},
        {"registration refused", [] { HostWin32_FailPowerRegistrations(1); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // A window that came and went before: its handle must not be used again.
        ASSERT_TRUE(Register(Callback<'A'>));
        ASSERT_EQ(WindowsOf(GetCurrentThreadId()).size(), 1u);
        Unregister(Callback<'A'>);
        c.m_Arrange();
        const size_t before = Registrations().size();
        TestDoubles::TakeTraces();
        ASSERT_TRUE(Register(Callback<'A'>));
        EXPECT_TRUE(WindowsOf(GetCurrentThreadId()).empty()) << "nothing is left behind";
        EXPECT_EQ(LiveRegistrations(), 0u);
        EXPECT_EQ(Registrations().size(), before);
        EXPECT_EQ(TestDoubles::TakeTraceTexts(), Texts{kFinishedTrace}) << "no trace of its own";
        SendPower(4);
        EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
        Unregister(Callback<'A'>);
        HostWin32_HideSuspendResumeNotification(FALSE);
        HostWin32_FailWindowCreations(0);
    }
}

TEST_F(NotifyWindowTest, RegistrationAfterTheHookedThreadEndedInstallsAfreshHere) {
    struct SCase {
        const char* m_Name;
        BOOL m_DenyOpenThread;
    };
    // OpenThread is access-checked: a thread that impersonates a client may
    // be refused a handle of itself, and the library still needs one.
    const SCase cases[] = {{"thread handles granted", FALSE},
                           {"OpenThread refused to the hooked thread", TRUE}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        DWORD ended = 0;
        std::thread([&] {
            HostWin32_DenyOpenThread(c.m_DenyOpenThread);
            ASSERT_TRUE(Register(Callback<'A'>));
            HostWin32_DenyOpenThread(FALSE);
            ended = GetCurrentThreadId();
        }).join();  // ends without withdrawing: its hook and window go with it
        ASSERT_EQ(HookCount(), 0u);
        const DWORD self = GetCurrentThreadId();
        ASSERT_TRUE(Register(Callback<'B'>));
        EXPECT_EQ(HooksOf(self).size(), 1u);
        EXPECT_EQ(WindowsOf(self).size(), 1u);
        EXPECT_EQ(LiveRegistrations(), 1u) << "the ended thread's registration is withdrawn";
        SendPower(4);
        EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"}));
        EXPECT_TRUE(WindowsOf(ended).empty());
        Unregister(Callback<'B'>);
        Unregister(Callback<'A'>);
    }
}

TEST_F(NotifyWindowTest, WithoutAHandleOfTheHookedThreadItIsTakenToBeAlive) {
    // Duplicating the thread's own handle cannot be refused in practice;
    // should it fail, the hook works and goes as usual.
    const DWORD self = GetCurrentThreadId();
    HostWin32_FailDuplicateHandles(1);
    ASSERT_TRUE(Register(Callback<'A'>));
    HostWin32_FailDuplicateHandles(0);
    EXPECT_EQ(HostWin32_OpenHandles(), 0u);
    EXPECT_EQ(HooksOf(self).size(), 1u);
    const std::vector<HWND> windows = WindowsOf(self);
    ASSERT_EQ(windows.size(), 1u);
    std::thread([] {
        ASSERT_TRUE(Register(Callback<'B'>));
        EXPECT_TRUE(HooksOf(GetCurrentThreadId()).empty()) << "the hook stays where it is";
    }).join();
    SendPower(4);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"}));
    Unregister(Callback<'A'>);
    std::thread([] { Unregister(Callback<'B'>); }).join();
    EXPECT_EQ(HookCount(), 0u) << "removed from another thread as usual";
    EXPECT_TRUE(IsWindow(windows[0])) << "closed once its thread handles messages";
    HandlePostedMessages();
    EXPECT_FALSE(IsWindow(windows[0]));
}

}  // namespace
