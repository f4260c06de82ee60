// SPDX-License-Identifier: MIT
// The power-broadcast hook: installation, the translation of power events
// into notifications, and passing every message on.
#include <thread>

#include <TraceSrv.h>

#include "PowerTestSupport.h"

using namespace PowerTest;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

const LRESULT kLowerResult = 0x5eed;

// A hook installed before ours sits below it and sees what ours passes on.
struct SLowerHook {
    static int s_Calls;
    static int s_Code;
    static WPARAM s_WParam;
    static LPARAM s_LParam;
    static CWPSTRUCT s_Record;
    static LRESULT CALLBACK Proc(int nCode, WPARAM wParam, LPARAM lParam) {
        ++s_Calls;
        s_Code = nCode;
        s_WParam = wParam;
        s_LParam = lParam;
        if (lParam != 0) s_Record = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        return kLowerResult;
    }
};
int SLowerHook::s_Calls = 0;
int SLowerHook::s_Code = -1;
WPARAM SLowerHook::s_WParam = 0;
LPARAM SLowerHook::s_LParam = 0;
CWPSTRUCT SLowerHook::s_Record = {};

// A hook installed after ours sits above it and can hand ours odd values.
struct SUpperHook {
    static int s_Code;
    static bool s_NullRecord;
    static LRESULT CALLBACK Proc(int, WPARAM wParam, LPARAM lParam) {
        return CallNextHookEx(nullptr, s_Code, wParam, s_NullRecord ? 0 : lParam);
    }
};
int SUpperHook::s_Code = HC_ACTION;
bool SUpperHook::s_NullRecord = false;

class HookTest : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        SLowerHook::s_Calls = 0;
        SUpperHook::s_Code = HC_ACTION;
        SUpperHook::s_NullRecord = false;
    }
    void TearDown() override {
        for (HHOOK hook : m_TestHooks) UnhookWindowsHookEx(hook);
        PowerMgrTest::TearDown();
    }
    void InstallTestHook(HOOKPROC proc) {
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        m_TestHooks.push_back(hook);
    }
    std::vector<HHOOK> m_TestHooks;
};

struct SSequence {
    const char* m_Name;
    std::vector<WPARAM> m_Codes;
    Texts m_Heard;
};

TEST_F(HookTest, EachTransitionIsNotifiedOnceAndTraced) {
    const std::vector<SSequence> cases = {
        {"query then suspend", {0, 4}, {"A:H0"}},
        {"suspend alone", {4}, {"A:H4"}},
        {"resume automatic then suspend-resume", {4, 18, 7}, {"A:H4", "A:W18"}},
        {"sleep seen by every window", {4, 4, 4, 0}, {"A:H4"}},
        {"resume seen by every window", {4, 18, 18, 6}, {"A:H4", "A:W18"}},
        {"two cycles", {4, 18, 7, 0, 4, 18}, {"A:H4", "A:W18", "A:H0", "A:W18"}},
        {"no wake-up without a sleep", {6, 7, 18}, {}},
        {"abandoned query stays asleep", {0, 2, 0, 4, 6}, {"A:H0", "A:W6"}},
        {"other codes in either state", {1, 5, 8, 10, 4, 1, 5, 8, 10, 7}, {"A:H4", "A:W7"}},
        {"critical resume", {4, 6}, {"A:H4", "A:W6"}},
        {"the whole value is compared", {WPARAM(0x100000004ull), 4, WPARAM(0x100000012ull)},
         {"A:H4"}},
    };
    for (const SSequence& sequence : cases) {
        SCOPED_TRACE(sequence.m_Name);
        ASSERT_TRUE(Register(Callback<'A'>));
        TakeTraceTexts();
        for (WPARAM code : sequence.m_Codes) SendPower(code);
        EXPECT_EQ(TakeHeard(), sequence.m_Heard);
        Texts traces;
        for (const std::string& heard : sequence.m_Heard) {
            traces.push_back(heard[2] == 'H' ? kSleepTrace : kWakeTrace);
        }
        EXPECT_EQ(TakeTraceTexts(), traces);
        Unregister(Callback<'A'>);  // a new manager for the next sequence starts awake
    }
}

TEST_F(HookTest, FirstRegistrationHooksItsThreadAndCallbacksRunThere) {
    ASSERT_TRUE(Register(Callback<'A'>));
    const DWORD hooked = GetCurrentThreadId();
    EXPECT_EQ(HooksOf(hooked).size(), 1u);
    DWORD other = 0;
    std::thread([&] {
        other = GetCurrentThreadId();
        EXPECT_TRUE(Register(Callback<'B'>));
        EXPECT_TRUE(HooksOf(other).empty());
    }).join();
    EXPECT_EQ(HostWin32_HookCount(), 1u);
    SendPower(4);
    EXPECT_EQ(TakeHeardThreads(), (std::vector<DWORD>{hooked, hooked}));
    Unregister(Callback<'B'>);
    Unregister(Callback<'A'>);
}

TEST_F(HookTest, FailedInstallationRefusesAndTheNextRegistrationHooksItsOwnThread) {
    HostWin32_FailHookInstalls(1);
    EXPECT_FALSE(Register(Callback<'A'>));
    EXPECT_EQ(TakeTraceTexts(), Texts{"CPowerMgr::CPowerMgr finished"});
    DWORD other = 0;
    std::thread([&] {
        other = GetCurrentThreadId();
        EXPECT_TRUE(Register(Callback<'B'>));
        EXPECT_EQ(HooksOf(other).size(), 1u);
        SendPower(4);
        Unregister(Callback<'B'>);  // count 1: A's register call still counts
    }).join();
    EXPECT_EQ(TakeHeard(), Texts{"B:H4"});
    Unregister(Callback<'A'>);
}

TEST_F(HookTest, EveryMessageIsPassedOnUnchangedWithTheNextHooksResult) {
    InstallTestHook(SLowerHook::Proc);
    ASSERT_TRUE(Register(Callback<'A'>));
    ASSERT_EQ(HooksOf(GetCurrentThreadId()).size(), 2u);
    struct SMessage {
        UINT m_Message;
        WPARAM m_WParam;
        LPARAM m_LParam;
    };
    const SMessage messages[] = {{WM_POWERBROADCAST, 4, 0x77},  // notifies
                                 {WM_POWERBROADCAST, 4, 0},     // no longer
                                 {WM_NULL, 4, 0},
                                 {WM_POWERBROADCAST, WPARAM(0x100000012ull), LPARAM(-2)}};
    for (const SMessage& message : messages) {
        SLowerHook::s_Calls = 0;
        EXPECT_EQ(SendMessageTo(0, message.m_Message, message.m_WParam, message.m_LParam),
                  kLowerResult);
        EXPECT_EQ(HostWin32_LastCallNextHookResult(), kLowerResult);
        EXPECT_EQ(SLowerHook::s_Calls, 1);
        EXPECT_EQ(SLowerHook::s_Code, HC_ACTION);
        EXPECT_EQ(SLowerHook::s_WParam, 1u) << "sent by the current thread";
        EXPECT_EQ(SLowerHook::s_Record.message, message.m_Message);
        EXPECT_EQ(SLowerHook::s_Record.wParam, message.m_WParam);
        EXPECT_EQ(SLowerHook::s_Record.lParam, message.m_LParam);
        EXPECT_EQ(SLowerHook::s_Record.hwnd, TestWindow());
    }
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Unregister(Callback<'A'>);
}

TEST_F(HookTest, RecordsOutsideHcActionOrWithoutAddressChangeNothing) {
    InstallTestHook(SLowerHook::Proc);
    ASSERT_TRUE(Register(Callback<'A'>));
    InstallTestHook(SUpperHook::Proc);
    SUpperHook::s_Code = 3;
    SendPower(4);
    EXPECT_EQ(SLowerHook::s_Code, 3);
    SUpperHook::s_Code = HC_ACTION;
    SUpperHook::s_NullRecord = true;
    SendPower(4);
    EXPECT_EQ(SLowerHook::s_LParam, 0);
    EXPECT_EQ(SLowerHook::s_Calls, 2);
    EXPECT_TRUE(TakeHeard().empty());
    SUpperHook::s_NullRecord = false;
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"}) << "the manager was still awake";
    Unregister(Callback<'A'>);
}

// A hook that hands every message to a manager's callWndProc, as a client
// driving CPowerMgr itself would, and returns what it gives.
struct SCallWndProcHook {
    static CPowerMgr* s_Manager;
    static int s_Code;
    static LRESULT CALLBACK Proc(int, WPARAM wParam, LPARAM lParam) {
        return s_Manager->callWndProc(s_Code, static_cast<unsigned int>(wParam),
                                      static_cast<long>(lParam));
    }
};
CPowerMgr* SCallWndProcHook::s_Manager = nullptr;
int SCallWndProcHook::s_Code = HC_ACTION;

TEST_F(HookTest, CallWndProcTranslatesAndReturnsWhatCallNextHookExGave) {
    InstallTestHook(SLowerHook::Proc);
    ASSERT_TRUE(Register(Callback<'A'>));  // the singleton, through our hook
    auto* stray = new CPowerMgr;           // another manager, through callWndProc
    ASSERT_TRUE(stray->PowerMgr_RegisterForSystemPower(Callback<'B'>));
    SCallWndProcHook::s_Manager = stray;
    InstallTestHook(SCallWndProcHook::Proc);
    struct SCase {
        int m_Code;
        WPARAM m_Event;
        Texts m_Heard;
    };
    const SCase cases[] = {{HC_ACTION, 4, {"B:H4", "A:H4"}},
                           {3, 18, {}},  // not HC_ACTION: ours and the stray pass it on
                           {HC_ACTION, 18, {"B:W18", "A:W18"}}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Event);
        SCallWndProcHook::s_Code = c.m_Code;
        SLowerHook::s_Calls = 0;
        EXPECT_EQ(SendPower(c.m_Event), kLowerResult);
        EXPECT_EQ(SLowerHook::s_Calls, 1);
        EXPECT_EQ(SLowerHook::s_Code, c.m_Code);
        EXPECT_EQ(TakeHeard(), c.m_Heard);
    }
    delete stray;  // destroying any manager takes the module's hook out
    EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 2u);
    Unregister(Callback<'A'>);
}

TEST_F(HookTest, TransitionWithoutCallbacksStillMovesStateAndTraces) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    ASSERT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    mgr->PowerMgr_UNRegisterForSystemPower(Callback<'A'>);
    EXPECT_EQ(HostWin32_HookCount(), 1u) << "an empty list keeps the hook";
    TakeTraceTexts();
    SendPower(4);
    EXPECT_EQ(TakeTraceTexts(), Texts{kSleepTrace});
    mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>);
    SendPower(0);
    SendPower(18);
    EXPECT_EQ(TakeHeard(), Texts{"A:W18"});
    mgr->PowerMgr_OnDestroy();
}

TEST_F(HookTest, CallbackTracesComeBeforeTheTransitionsTrace) {
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        TraceSrv_Trace(4, "Client", "callback A");
    });
    SetAction('B', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        TraceSrv_Trace(4, "Client", "callback B");
    });
    Register(Callback<'A'>);
    Register(Callback<'B'>);
    TakeTraceTexts();
    SendPower(4);
    EXPECT_EQ(TakeTraceTexts(), (Texts{"callback A", "callback B", kSleepTrace}));
    Unregister(Callback<'A'>);
    Unregister(Callback<'B'>);
}

TEST_F(HookTest, TeardownRemovesTheHookAndTheNextRegistrationStartsAfresh) {
    Register(Callback<'A'>);
    SendPower(4);
    Unregister(Callback<'A'>);
    EXPECT_EQ(HostWin32_HookCount(), 0u);
    SendPower(18);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the hook path never creates a manager";
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    std::thread([] {
        Register(Callback<'B'>);
        EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
        SendPower(18);  // the new manager is awake: no wake-up without a sleep
        SendPower(4);
        Unregister(Callback<'B'>);
    }).join();
    EXPECT_EQ(TakeHeard(), Texts{"B:H4"});
}

}  // namespace
