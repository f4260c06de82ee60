// SPDX-License-Identifier: MIT
// Callbacks that re-enter the library while a broadcast runs: registering,
// unregistering, tearing down, letting nested power broadcasts in, throwing.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "PowerTestSupport.h"

using namespace PowerTest;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

// The same list changes, made through the facade or through the manager.
struct SPath {
    const char* m_Name;
    void (*m_Add)(OS_POWERMMGR_CALLBACK);
    void (*m_Remove)(OS_POWERMMGR_CALLBACK);
};
const SPath kPaths[] = {
    {"facade", [](OS_POWERMMGR_CALLBACK cb) { Register(cb); }, Unregister},
    {"manager",
     [](OS_POWERMMGR_CALLBACK cb) {
         CPowerMgr::PowerMgr_GetInstance()->PowerMgr_RegisterForSystemPower(cb);
     },
     [](OS_POWERMMGR_CALLBACK cb) {
         CPowerMgr::PowerMgr_GetInstance()->PowerMgr_UNRegisterForSystemPower(cb);
     }},
};

using ReentrancyTest = PowerMgrTest;

TEST_F(ReentrancyTest, CallbackChangesTheListDuringTheBroadcast) {
    for (const SPath& path : kPaths) {
        SCOPED_TRACE(path.m_Name);
        static const SPath* s_Path;
        s_Path = &path;
        Register(Callback<'A'>);
        Register(Callback<'B'>);
        Register(Callback<'C'>);
        // B, called second, removes C (not yet called) and A (already
        // called), and adds D and A again.
        SetAction('B', [](_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
            if (status != OS_POWERMMGR_STATUS_HIBERNATION) return;
            s_Path->m_Remove(Callback<'C'>);
            s_Path->m_Remove(Callback<'A'>);
            s_Path->m_Add(Callback<'D'>);
            s_Path->m_Add(Callback<'A'>);
        });
        SendPower(4);
        EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"}));
        SendPower(18);
        EXPECT_EQ(TakeHeard(), (Texts{"B:W18", "D:W18", "A:W18"}));
        SetAction('B', nullptr);
        // The facade's count is three either way: in-callback calls balance.
        for (OS_POWERMMGR_CALLBACK cb : {Callback<'A'>, Callback<'B'>, Callback<'C'>}) {
            Unregister(cb);
        }
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    }
}

TEST_F(ReentrancyTest, CallbackWithdrawingTheLastRegistrationTearsDownAfterTheBroadcast) {
    Register(Callback<'A'>);
    Register(Callback<'B'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        Unregister(Callback<'A'>);
        Unregister(Callback<'B'>);
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the facade sees the teardown at once";
    });
    TakeTraceTexts();
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"}) << "B was withdrawn before its turn";
    Texts expected = {kSleepTrace};
    for (const std::string& line : TeardownTraces()) expected.push_back(line);
    EXPECT_EQ(TakeTraceTexts(), expected);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_EQ(TestDoubles::MutexesAlive(), 0);
}

TEST_F(ReentrancyTest, RegistrationAfterTeardownInsideTheCallbackIsLive) {
    Register(Callback<'A'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        Unregister(Callback<'A'>);  // teardown
        EXPECT_TRUE(Register(Callback<'B'>));
    });
    SendPower(4);
    SetAction('A', nullptr);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    ASSERT_NE(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(HookCount(), 1u) << "the new registration keeps the hook";
    SendPower(18);  // B's manager is new, hence awake
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"B:H4"});
    Unregister(Callback<'B'>);
}

TEST_F(ReentrancyTest, DirectOnDestroyFromACallbackWaitsForTheBroadcast) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>);
    mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        CPowerMgr::m_PowerMgr->PowerMgr_OnDestroy();
    });
    mgr->BroadcastPowerMgrMsg(OS_POWERMMGR_STATUS_WAKEUP, 7);
    EXPECT_EQ(TakeHeard(), Texts{"A:W7"});
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(TestDoubles::MutexesAlive(), 0);
}

TEST_F(ReentrancyTest, NestedPowerBroadcastsAreHeardOnceAndInOrder) {
    // While A runs for the suspend, its thread handles the same suspend sent
    // to another window and then the resume.
    Register(Callback<'A'>);
    Register(Callback<'B'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
        if (status != OS_POWERMMGR_STATUS_HIBERNATION) return;
        SendPower(4);
        SendPower(18);
        SendPower(7);
    });
    TakeTraceTexts();
    SendPower(4);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4", "A:W18", "B:W18"}));
    EXPECT_EQ(TakeTraceTexts(), (Texts{kSleepTrace, kWakeTrace}));
    SendPower(0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "B:H0", "A:W18", "B:W18"}));
    Unregister(Callback<'A'>);
    Unregister(Callback<'B'>);
}

TEST_F(ReentrancyTest, NestedBroadcastFromAnotherThreadWhileTheCallbackPumps) {
    Register(Callback<'A'>);
    const DWORD hooked = GetCurrentThreadId();
    static std::atomic<DWORD> s_Hooked;
    s_Hooked = hooked;
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
        if (status != OS_POWERMMGR_STATUS_HIBERNATION) return;
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            SendPower(18, s_Hooked);  // waits until the hooked thread handles it
            sent = true;
        });
        while (!sent) DispatchSentMessages();
        sender.join();
    });
    SendPower(4);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "A:W18"}));
    Unregister(Callback<'A'>);
}

TEST_F(ReentrancyTest, ManyNestedTransitionsEndInTheRightState) {
    // More alternating transitions arrive than can be held back; the ones
    // that cannot be delivered cancel out in pairs.
    Register(Callback<'A'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long code) {
        if (code != 4) return;
        for (int i = 0; i < 20; ++i) {
            SendPower(18);
            SendPower(0);
        }
        SendPower(7);
    });
    SendPower(4);
    const Texts heard = TakeHeard();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "A:H4");
    EXPECT_EQ(heard.back(), "A:W7") << "the last transition seen was the resume";
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_NE(heard[i][2], heard[i - 1][2]) << "statuses must alternate";
    }
    SendPower(6);
    EXPECT_TRUE(TakeHeard().empty()) << "the manager is awake";
    SetAction('A', nullptr);
    Unregister(Callback<'A'>);
}

TEST_F(ReentrancyTest, ThrowingCallbackDoesNotStopTheOthersNorTheMessage) {
    Register(Callback<'A'>);
    Register(Callback<'B'>);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        throw std::runtime_error("client fault");
    });
    TakeTraceTexts();
    EXPECT_NO_THROW(SendPower(4));
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "B:H4"}));
    EXPECT_EQ(TakeTraceTexts(), Texts{kSleepTrace}) << "the transition stands";
    EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0);
    SendPower(4);
    EXPECT_TRUE(TakeHeard().empty()) << "asleep already";
    SendPower(18);
    EXPECT_EQ(TakeHeard(), (Texts{"A:W18", "B:W18"}));
    // A direct broadcast reports the first failure once everyone was called.
    EXPECT_THROW(
        CPowerMgr::m_PowerMgr->BroadcastPowerMgrMsg(OS_POWERMMGR_STATUS_HIBERNATION, 0),
        std::runtime_error);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "B:H0"}));
    Unregister(Callback<'A'>);
    Unregister(Callback<'B'>);
}

}  // namespace
