// SPDX-License-Identifier: MIT
// The hooked thread's notification window on the real Win32: where modern
// standby sends suspend and resume only to registered windows, the library
// registers a message-only window of its own on the hooked thread.
#include <memory>
#include <thread>

#include "HookShimControl.h"
#include "PowerTestSupport.h"
#include "WindowThread.h"

using namespace PowerTest;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

// What the library holds on the platform: its windows that still exist and
// its notification registrations not yet withdrawn.
std::vector<HWND> LiveLibraryWindows() {
    std::vector<HWND> live;
    for (HWND window : HookShim_CreatedWindows()) {
        if (IsWindow(window)) live.push_back(window);
    }
    return live;
}

std::vector<SPowerRegistration> LiveRegistrations() {
    std::vector<SPowerRegistration> live;
    for (const SPowerRegistration& registration : HookShim_PowerRegistrations()) {
        if (!registration.m_Withdrawn) live.push_back(registration);
    }
    return live;
}

DWORD ThreadOf(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

bool IsMessageOnly(HWND window) {
    // Message-only windows share one parent, which no top-level window has.
    static const HWND s_MessageParent = [] {
        HWND probe = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
        HWND parent = GetAncestor(probe, GA_PARENT);
        DestroyWindow(probe);
        return parent;
    }();
    return GetAncestor(window, GA_PARENT) == s_MessageParent && s_MessageParent != GetDesktopWindow();
}

// Lets the calling thread handle what was posted to it (a WM_CLOSE, say).
void HandlePostedMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// A thread with no window of its own, only a message loop: a console
// program's worker that pumps, say. It registers `callback` when it starts
// and withdraws it when its loop ends.
class CLoopThread {
public:
    explicit CLoopThread(OS_POWERMMGR_CALLBACK callback) : m_Callback(callback) {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_Thread = std::thread([this, ready] {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
            m_ThreadId = GetCurrentThreadId();
            m_Registered = Register(m_Callback);
            SetEvent(ready);
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            Unregister(m_Callback);
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~CLoopThread() {
        PostThreadMessageW(m_ThreadId, WM_QUIT, 0, 0);
        m_Thread.join();
    }
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    DWORD ThreadId() const { return m_ThreadId; }
    bool Registered() const { return m_Registered; }

private:
    OS_POWERMMGR_CALLBACK m_Callback;
    std::thread m_Thread;
    DWORD m_ThreadId = 0;
    bool m_Registered = false;
};

// Keeps a window thread inside a sent message, where it retrieves no posted
// message, until released (at the latest when this goes).
class CHeldThread {
public:
    explicit CHeldThread(CWindowThread& thread)
        : m_Holding(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_Released(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        m_Sender = std::thread([this, &thread] {
            thread.Run([this] {
                SetEvent(m_Holding);
                WaitForSingleObject(m_Released, kHoldLimitMs);
            });
        });
        EXPECT_EQ(WaitForSingleObject(m_Holding, kHoldLimitMs), WAIT_OBJECT_0)
            << "the window thread did not take the held message";
    }
    ~CHeldThread() {
        Release();
        m_Sender.join();
        CloseHandle(m_Released);
        CloseHandle(m_Holding);
    }
    CHeldThread(const CHeldThread&) = delete;
    CHeldThread& operator=(const CHeldThread&) = delete;

    void Release() { SetEvent(m_Released); }

private:
    static const DWORD kHoldLimitMs = 10000;
    HANDLE m_Holding;
    HANDLE m_Released;
    std::thread m_Sender;
};

class SuspendResumeTest : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        HandlePostedMessages();  // a window an earlier test left to be closed
        m_StrayAtStart = HookShim_StrayWithdrawals();
        ASSERT_TRUE(LiveRegistrations().empty()) << "an earlier test left a registration";
    }
    void TearDown() override {
        HookShim_HideSuspendResume(false);
        HookShim_DenyOpenThread(false);
        HookShim_FailDuplicateHandles(0);
        EXPECT_TRUE(LiveRegistrations().empty()) << "a notification registration was left";
        EXPECT_EQ(HookShim_StrayWithdrawals(), m_StrayAtStart) << "a withdrawal named no registration";
        PowerMgrTest::TearDown();
    }
    // The library's one window: on `thread`, message-only, registered once
    // for suspend/resume with DEVICE_NOTIFY_WINDOW_HANDLE.
    static HWND TheNotifyWindowOn(DWORD thread) {
        const std::vector<HWND> windows = LiveLibraryWindows();
        const std::vector<SPowerRegistration> registrations = LiveRegistrations();
        EXPECT_EQ(windows.size(), 1u);
        EXPECT_EQ(registrations.size(), 1u);
        if (windows.size() != 1 || registrations.size() != 1) return nullptr;
        EXPECT_EQ(ThreadOf(windows[0]), thread);
        EXPECT_TRUE(IsMessageOnly(windows[0]));
        EXPECT_EQ(registrations[0].m_Window, windows[0]);
        EXPECT_EQ(registrations[0].m_Flags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
        return windows[0];
    }

private:
    int m_StrayAtStart = 0;
};

TEST_F(SuspendResumeTest, FirstRegistrationGivesTheHookedThreadOneRegisteredWindow) {
    CWindowThread gui;
    CWindowThread other;
    const size_t windowsBefore = HookShim_CreatedWindows().size();
    const size_t registrationsBefore = HookShim_PowerRegistrations().size();
    gui.Run([] { ASSERT_TRUE(Register(Callback<'A'>)); });
    const HWND window = TheNotifyWindowOn(gui.ThreadId());
    ASSERT_NE(window, nullptr);
    // More registrations, on this thread and on others, add nothing.
    gui.Run([] { ASSERT_TRUE(Register(Callback<'B'>)); });
    other.Run([] { ASSERT_TRUE(Register(Callback<'C'>)); });
    ASSERT_TRUE(Register(Callback<'D'>));
    EXPECT_EQ(HookShim_CreatedWindows().size(), windowsBefore + 1);
    EXPECT_EQ(HookShim_PowerRegistrations().size(), registrationsBefore + 1);
    EXPECT_EQ(TheNotifyWindowOn(gui.ThreadId()), window);
    EXPECT_EQ(TakeTraceTexts(), Texts{kFinishedTrace}) << "the window adds no trace";
    Unregister(Callback<'D'>);
    other.Run([] { Unregister(Callback<'C'>); });
    gui.Run([] { Unregister(Callback<'B'>); });
    gui.Run([] { Unregister(Callback<'A'>); });
}

TEST_F(SuspendResumeTest, EventSentToTheWindowAloneIsNotifiedOnceAndTheBroadcastAfterItIsNot) {
    CWindowThread gui;
    gui.Run([] { Register(Callback<'A'>); });
    gui.Run([] { Register(Callback<'B'>); });
    const HWND window = TheNotifyWindowOn(gui.ThreadId());
    ASSERT_NE(window, nullptr);
    TakeTraceTexts();
    struct SCase {
        WPARAM m_Code;
        Texts m_Heard;
        const char* m_Trace;
    };
    // One after another, from awake.
    const SCase cases[] = {
        {4, {"A:H4", "B:H4"}, kSleepTrace}, {18, {"A:W18", "B:W18"}, kWakeTrace},
        {0, {"A:H0", "B:H0"}, kSleepTrace}, {7, {"A:W7", "B:W7"}, kWakeTrace},
        {10, {}, nullptr},  // a power-status change is no transition
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Code);
        // The way the system delivers to a registered window: to it alone.
        SendMessageW(window, WM_POWERBROADCAST, c.m_Code, 0);
        EXPECT_EQ(TakeHeard(), c.m_Heard);
        EXPECT_EQ(TakeTraceTexts(), c.m_Trace == nullptr ? Texts{} : Texts{c.m_Trace});
        // The same event broadcast to every top-level window afterwards.
        BroadcastPower(c.m_Code);
        EXPECT_EQ(TakeHeard(), Texts{}) << "the same transition was notified twice";
        EXPECT_EQ(TakeTraceTexts(), Texts{});
    }
    gui.Run([] { Unregister(Callback<'A'>); });
    gui.Run([] { Unregister(Callback<'B'>); });
}

TEST_F(SuspendResumeTest, ThreadWithOnlyAMessageLoopHearsSuspendAndResume) {
    DWORD hooked = 0;
    {
        CLoopThread loop(Callback<'A'>);
        ASSERT_TRUE(loop.Registered());
        hooked = loop.ThreadId();
        const HWND window = TheNotifyWindowOn(hooked);
        ASSERT_NE(window, nullptr);
        SendMessageW(window, WM_POWERBROADCAST, 4, 0);
        EXPECT_EQ(TakeHeardThreads(), std::vector<DWORD>{hooked}) << "heard on the loop thread";
        SendMessageW(window, WM_POWERBROADCAST, 4, 0);
        SendMessageW(window, WM_POWERBROADCAST, 18, 0);
        EXPECT_EQ(TakeHeard(), Texts{"A:W18"});
    }  // withdrawn on its own thread as its loop ends
    EXPECT_TRUE(LiveLibraryWindows().empty());
}

TEST_F(SuspendResumeTest, TeardownWithdrawsTheRegistrationWithItsHandleAndTakesTheWindow) {
    struct SCase {
        const char* m_Name;
        bool m_FromHookedThread;
    };
    const SCase cases[] = {{"on the hooked thread", true}, {"from another thread", false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CWindowThread gui;
        gui.Run([] { Register(Callback<'A'>); });
        const HWND window = TheNotifyWindowOn(gui.ThreadId());
        ASSERT_NE(window, nullptr);
        const HPOWERNOTIFY handle = LiveRegistrations().at(0).m_Handle;
        if (c.m_FromHookedThread) {
            gui.Run([] { Unregister(Callback<'A'>); });
        } else {
            // The window's thread pumps: it would close the window as soon as
            // the WM_CLOSE is posted. Held inside a sent message, it handles
            // no posted one until the window has been looked at.
            CHeldThread held(gui);
            Unregister(Callback<'A'>);
            EXPECT_TRUE(IsWindow(window)) << "only its own thread can destroy it";
            held.Release();
            gui.Run(HandlePostedMessages);
        }
        EXPECT_FALSE(IsWindow(window));
        const std::vector<SPowerRegistration> all = HookShim_PowerRegistrations();
        EXPECT_EQ(all.back().m_Handle, handle);
        EXPECT_TRUE(all.back().m_Withdrawn) << "withdrawn with the handle it was given";
        EXPECT_EQ(HookCount(), 0u);

        // The next registration, on another thread, gets its window there.
        CWindowThread next;
        next.Run([] { Register(Callback<'B'>); });
        EXPECT_NE(TheNotifyWindowOn(next.ThreadId()), nullptr);
        SendMessageW(window, WM_POWERBROADCAST, 4, 0);
        BroadcastPower(4);
        EXPECT_EQ(TakeHeardThreads(), std::vector<DWORD>{next.ThreadId()});
        next.Run([] { Unregister(Callback<'B'>); });
    }
}

TEST_F(SuspendResumeTest, WithoutTheNotificationCallsEverythingWorksAsBefore) {
    CWindowThread gui;
    // A window that came and went before: its handle must not be used again.
    gui.Run([] { ASSERT_TRUE(Register(Callback<'A'>)); });
    ASSERT_NE(TheNotifyWindowOn(gui.ThreadId()), nullptr);
    gui.Run([] { Unregister(Callback<'A'>); });
    HookShim_HideSuspendResume(true);
    const size_t windowsBefore = HookShim_CreatedWindows().size();
    const size_t registrationsBefore = HookShim_PowerRegistrations().size();
    gui.Run([] { EXPECT_TRUE(Register(Callback<'A'>)); });
    EXPECT_EQ(HookShim_CreatedWindows().size(), windowsBefore);
    EXPECT_EQ(HookShim_PowerRegistrations().size(), registrationsBefore);
    EXPECT_EQ(HooksOf(gui.ThreadId()).size(), 1u);
    BroadcastPower(4);
    BroadcastPower(18);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "A:W18"}));
    gui.Run([] { Unregister(Callback<'A'>); });
}

TEST_F(SuspendResumeTest, RegistrationAfterTheHookedThreadEndedInstallsAfreshOnTheCallingThread) {
    struct SCase {
        const char* m_Name;
        bool m_DenyOpenThread;
    };
    // OpenThread is access-checked: a thread that impersonates a client may
    // be refused a handle of itself, and the library still needs one.
    const SCase cases[] = {{"thread handles granted", false},
                           {"OpenThread refused to the hooked thread", true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        HookShim_DenyOpenThread(c.m_DenyOpenThread);
        auto first = std::make_unique<CWindowThread>();
        first->Run([] { Register(Callback<'A'>); });
        HookShim_DenyOpenThread(false);
        const HPOWERNOTIFY firstHandle = LiveRegistrations().at(0).m_Handle;
        first.reset();  // ends without withdrawing; its hook and windows die with it
        EXPECT_EQ(HookCount(), 0u);
        const int failedUnhooks = HookShim_FailedUnhooks();

        CWindowThread second;
        second.Run([] { EXPECT_TRUE(Register(Callback<'B'>)); });
        EXPECT_EQ(HooksOf(second.ThreadId()).size(), 1u);
        EXPECT_EQ(HookShim_FailedUnhooks(), failedUnhooks) << "the dead hook's handle was used";
        const std::vector<SPowerRegistration> all = HookShim_PowerRegistrations();
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 2].m_Handle, firstHandle);
        EXPECT_TRUE(all[all.size() - 2].m_Withdrawn) << "the dead thread's registration was not withdrawn";
        EXPECT_NE(TheNotifyWindowOn(second.ThreadId()), nullptr);

        SendMessageW(second.MessageOnly(), WM_POWERBROADCAST, 4, 0);
        EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"})) << "in registration order";
        BroadcastPower(18);
        EXPECT_EQ(TakeHeardThreads(), (std::vector<DWORD>{second.ThreadId(), second.ThreadId()}));
        second.Run([] { Unregister(Callback<'B'>); });
        Unregister(Callback<'A'>);
        second.Run(HandlePostedMessages);
        EXPECT_TRUE(LiveLibraryWindows().empty());
    }
}

TEST_F(SuspendResumeTest, WithoutAHandleOfTheHookedThreadItIsTakenToBeAlive) {
    // Duplicating the thread's own handle cannot be refused in practice;
    // should it fail, the hook works and goes as usual.
    CWindowThread gui;
    CWindowThread other;
    HookShim_FailDuplicateHandles(1);
    gui.Run([] { ASSERT_TRUE(Register(Callback<'A'>)); });
    HookShim_FailDuplicateHandles(0);
    const HWND window = TheNotifyWindowOn(gui.ThreadId());
    ASSERT_NE(window, nullptr);
    other.Run([] { ASSERT_TRUE(Register(Callback<'B'>)); });
    EXPECT_EQ(HooksOf(gui.ThreadId()).size(), 1u);
    EXPECT_EQ(HooksOf(other.ThreadId()).size(), 0u) << "the hook stays where it is";
    BroadcastPower(4);
    EXPECT_EQ(TakeHeardThreads(), (std::vector<DWORD>{gui.ThreadId(), gui.ThreadId()}));
    const int failedUnhooks = HookShim_FailedUnhooks();
    gui.Run([] { Unregister(Callback<'A'>); });
    other.Run([] { Unregister(Callback<'B'>); });
    EXPECT_EQ(HookCount(), 0u) << "removed from another thread as usual";
    EXPECT_EQ(HookShim_FailedUnhooks(), failedUnhooks);
    gui.Run(HandlePostedMessages);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(SuspendResumeTest, LastWithdrawalFromACallbackOfTheWindowsOwnEventTakesTheWindow) {
    // The system's suspend reaches the library's window; the callback
    // withdraws the last registration while that message is under way.
    CWindowThread gui;
    gui.Run([] { Register(Callback<'A'>); });
    const HWND window = TheNotifyWindowOn(gui.ThreadId());
    ASSERT_NE(window, nullptr);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) { Unregister(Callback<'A'>); });
    TakeTraceTexts();
    SendMessageW(window, WM_POWERBROADCAST, 4, 0);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Texts expected{kSleepTrace};
    for (const std::string& line : TeardownTraces()) expected.push_back(line);
    EXPECT_EQ(TakeTraceTexts(), expected);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(LiveRegistrations().empty());
    EXPECT_EQ(HookCount(), 0u);
    gui.Run([] {});  // the thread goes on handling messages
}

}  // namespace
