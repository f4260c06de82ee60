// SPDX-License-Identifier: MIT
#include "PowerTestSupport.h"

#include <map>
#include <mutex>

namespace PowerTest {
namespace {
std::mutex g_Mutex;
std::vector<std::string> g_Heard;
std::vector<DWORD> g_Threads;
std::map<char, Action> g_Actions;
}  // namespace

std::vector<std::string> TeardownTraces() {
    return {"CPowerMgr::~PowerMgr_OnDestroy begin", "CPowerMgr::~CPowerMgr() begin",
            "CPowerMgr::~CPowerMgr() end", "CPowerMgr::~PowerMgr_OnDestroy end"};
}

void Record(char who, _OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Heard.push_back(std::string(1, who) + ":" +
                      (status == OS_POWERMMGR_STATUS_HIBERNATION ? "H" : "W") +
                      std::to_string(code));
    g_Threads.push_back(GetCurrentThreadId());
}

void RecordText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Heard.push_back(text);
    g_Threads.push_back(GetCurrentThreadId());
}

std::vector<std::string> TakeHeard() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<std::string> heard;
    heard.swap(g_Heard);
    g_Threads.clear();
    return heard;
}

std::vector<DWORD> TakeHeardThreads() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<DWORD> threads;
    threads.swap(g_Threads);
    g_Heard.clear();
    return threads;
}

void SetAction(char who, Action action) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Actions[who] = std::move(action);
}

void RunAction(char who, _OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    Action action;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_Actions.find(who);
        if (it == g_Actions.end() || !it->second) return;
        action = it->second;
    }
    action(status, code);
}

LRESULT SendPower(WPARAM code, DWORD thread) {
    return SendMessageTo(thread, WM_POWERBROADCAST, code, 0);
}

void PowerMgrTest::SetUp() {
    ASSERT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "an earlier test left a manager";
    ASSERT_EQ(HookCount(), 0u) << "an earlier test left a hook";
    TestWindow();  // so that other threads can send to this one
    TestDoubles::TakeTraces();
    TakeHeard();
    m_SelfLocksAtStart = TestDoubles::MutexSelfLocks();
    m_StrayAtStart = StrayPlatformCalls();
}

void PowerMgrTest::TearDown() {
    EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0) << "a lock was left held";
    EXPECT_EQ(TestDoubles::MutexSelfLocks(), m_SelfLocksAtStart) << "a thread locked a mutex it held";
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the test left a manager";
    EXPECT_EQ(HookCount(), 0u) << "the test left a hook";
    EXPECT_EQ(StrayPlatformCalls(), m_StrayAtStart) << "a call named a window, hook or registration "
                                                       "that was no longer the library's";
    // Leave a clean slate whatever happened.
    if (CPowerMgr::m_PowerMgr != nullptr) CPowerMgr::m_PowerMgr->PowerMgr_OnDestroy();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Actions.clear();
    }
    TestDoubles::ThrowOnTrace(nullptr);
    TestDoubles::ThrowInMutexConstructor(false);
    TestDoubles::ThrowInMutexInit(false);
    TestDoubles::FailAllocations(0, 0);
    FailHookInstalls(0);
    FailWindowCreations(0);
    TakeHeard();
    TestDoubles::TakeTraces();
}

}  // namespace PowerTest
