// SPDX-License-Identifier: MIT
// End to end on the real Win32: GUI threads with top-level and message-only
// windows, WM_POWERBROADCAST sent as the system sends it, hooks below and
// above ours.
#include <atomic>
#include <memory>

#include "HookShimControl.h"
#include "PowerTestSupport.h"
#include "WindowThread.h"

using namespace PowerTest;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

using Win32EndToEndTest = PowerMgrTest;

TEST_F(Win32EndToEndTest, OneNotificationPerTransitionThoughEveryWindowSeesTheBroadcast) {
    CWindowThread gui;
    gui.Run([] { ASSERT_TRUE(Register(Callback<'A'>)); });
    TakeTraceTexts();
    const long passedBefore = HookShim_PassedOn();
    BroadcastPower(0);
    SendMessageW(gui.MessageOnly(), WM_POWERBROADCAST, 4, 0);
    BroadcastPower(4);
    EXPECT_GE(HookShim_PassedOn() - passedBefore, 3) << "the hook saw each message";
    BroadcastPower(18);
    BroadcastPower(7);
    SendMessageW(gui.TopLevel(), WM_POWERBROADCAST, 18, 0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "A:W18"}));
    EXPECT_EQ(TakeTraceTexts(), (Texts{kSleepTrace, kWakeTrace}));
    gui.Run([] { Unregister(Callback<'A'>); });
}

TEST_F(Win32EndToEndTest, RegistrationsFromOtherThreadsAreCalledOnTheHookedThread) {
    CWindowThread first;
    CWindowThread second;
    first.Run([] { Register(Callback<'A'>); });
    second.Run([] { Register(Callback<'B'>); });
    Register(Callback<'C'>);  // this thread too
    EXPECT_EQ(HookCount(), 1u);
    EXPECT_EQ(HooksOf(first.ThreadId()).size(), 1u);
    BroadcastPower(4);
    const DWORD hooked = first.ThreadId();
    EXPECT_EQ(TakeHeardThreads(), (std::vector<DWORD>{hooked, hooked, hooked}));
    Unregister(Callback<'C'>);
    second.Run([] { Unregister(Callback<'B'>); });
    first.Run([] { Unregister(Callback<'A'>); });
}

TEST_F(Win32EndToEndTest, TeardownRemovesTheHookAndANewThreadGetsAFreshOne) {
    auto first = std::make_unique<CWindowThread>();
    first->Run([] { Register(Callback<'A'>); });
    BroadcastPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    first->Run([] { Unregister(Callback<'A'>); });
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_EQ(HookShim_FailedUnhooks(), 0) << "the platform removed the hook";
    const long passedBefore = HookShim_PassedOn();
    BroadcastPower(18);
    SendMessageW(first->MessageOnly(), WM_POWERBROADCAST, 18, 0);
    EXPECT_EQ(HookShim_PassedOn(), passedBefore) << "a hook of ours still ran";
    EXPECT_TRUE(TakeHeard().empty());
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);

    CWindowThread second;
    second.Run([] { Register(Callback<'B'>); });
    EXPECT_EQ(HooksOf(second.ThreadId()).size(), 1u);
    SendMessageW(first->MessageOnly(), WM_POWERBROADCAST, 4, 0);
    EXPECT_TRUE(TakeHeard().empty()) << "the old thread is no longer hooked";
    BroadcastPower(4);
    EXPECT_EQ(TakeHeardThreads(), std::vector<DWORD>{second.ThreadId()});
    first.reset();
    second.Run([] { Unregister(Callback<'B'>); });
}

// Hooks below and above ours, on the hooked thread.
struct SChainProbe {
    static LRESULT s_LowerReturns;
    static CWPSTRUCT s_LowerSaw;
    static int s_LowerCalls;
    static LRESULT s_UpperGot;
    static LRESULT CALLBACK Lower(int, WPARAM, LPARAM lParam) {
        ++s_LowerCalls;
        s_LowerSaw = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        return s_LowerReturns;
    }
    static LRESULT CALLBACK Upper(int nCode, WPARAM wParam, LPARAM lParam) {
        s_UpperGot = CallNextHookEx(nullptr, nCode, wParam, lParam);
        return s_UpperGot;
    }
};
LRESULT SChainProbe::s_LowerReturns = 0;
CWPSTRUCT SChainProbe::s_LowerSaw = {};
int SChainProbe::s_LowerCalls = 0;
LRESULT SChainProbe::s_UpperGot = 0;

TEST_F(Win32EndToEndTest, HooksBelowSeeExactlyWhatWasSentAndOursReturnsTheirResult) {
    CWindowThread gui;
    HHOOK lower = nullptr;
    HHOOK upper = nullptr;
    gui.Run([&] {
        lower = SetWindowsHookExW(WH_CALLWNDPROC, SChainProbe::Lower, nullptr, GetCurrentThreadId());
        ASSERT_TRUE(Register(Callback<'A'>));
        upper = SetWindowsHookExW(WH_CALLWNDPROC, SChainProbe::Upper, nullptr, GetCurrentThreadId());
    });
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    struct SCase {
        const char* m_Name;
        WPARAM m_WParam;
        LPARAM m_LParam;
        LRESULT m_LowerReturns;
        const char* m_Heard;
    };
    const SCase cases[] = {
#if defined(_WIN64)
        // (Wine hands hook results back as 32-bit values; the result stays small.)
        {"wide code is not a suspend", WPARAM(0x100000004ull), LPARAM(0x7fffffff12345678ll),
         0x12345678, nullptr},
#endif
        {"suspend", 4, LPARAM(-1), 0x5eed, "A:H4"},
        {"wake-up", 18, 0, -7, "A:W18"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        SChainProbe::s_LowerReturns = c.m_LowerReturns;
        SChainProbe::s_LowerCalls = 0;
        SendMessageW(gui.MessageOnly(), WM_POWERBROADCAST, c.m_WParam, c.m_LParam);
        EXPECT_EQ(SChainProbe::s_LowerCalls, 1);
        EXPECT_EQ(SChainProbe::s_LowerSaw.message, static_cast<UINT>(WM_POWERBROADCAST));
        EXPECT_EQ(SChainProbe::s_LowerSaw.wParam, c.m_WParam);
        EXPECT_EQ(SChainProbe::s_LowerSaw.lParam, c.m_LParam);
        EXPECT_EQ(SChainProbe::s_LowerSaw.hwnd, gui.MessageOnly());
        EXPECT_EQ(HookShim_LastPassedOnResult(), c.m_LowerReturns);
        EXPECT_EQ(SChainProbe::s_UpperGot, c.m_LowerReturns) << "ours returned something else";
        EXPECT_EQ(TakeHeard(), c.m_Heard == nullptr ? Texts{} : Texts{c.m_Heard});
    }
    gui.Run([&] {
        UnhookWindowsHookEx(upper);
        Unregister(Callback<'A'>);
        UnhookWindowsHookEx(lower);
    });
}

TEST_F(Win32EndToEndTest, CallbackThatPumpsDuringASystemBroadcastHearsEachTransitionOnce) {
    // While A runs for the suspend, the next broadcasts come in from another
    // thread and the hooked thread handles them inside the callback.
    CWindowThread gui;
    gui.Run([] { Register(Callback<'A'>); });
    gui.Run([] { Register(Callback<'B'>); });
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
        if (status != OS_POWERMMGR_STATUS_HIBERNATION) return;
        std::atomic<bool> done{false};
        std::thread system([&] {
            BroadcastPower(4);
            BroadcastPower(18);
            done = true;
        });
        while (!done) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
            DispatchSentMessages();
        }
        system.join();
    });
    SendMessageW(gui.MessageOnly(), WM_POWERBROADCAST, 0, 0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "B:H0", "A:W18", "B:W18"}));
    SetAction('A', nullptr);
    gui.Run([] { Unregister(Callback<'A'>); });
    gui.Run([] { Unregister(Callback<'B'>); });
}

}  // namespace
