// SPDX-License-Identifier: MIT
// The shipped stand-ins for the outside components.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <JMutex.h>
#include <TraceSrv.h>

namespace {

TEST(TraceStandIn, WritesOneLinePerCallToStandardError) {
    testing::internal::CaptureStderr();
    TraceSrv_Trace(4, "OSPowerMgr", "CPowerMgr::CPowerMgr finished");
    TraceSrv_Trace(2, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OSPowerMgr] L4 CPowerMgr::CPowerMgr finished\n[(null)] L2 (null)\n");
}

TEST(MutexStandIn, LockKeepsOtherThreadsOutUntilUnlock) {
    JMutex mutex;
    EXPECT_EQ(mutex.Init(), 0);
    EXPECT_EQ(mutex.Lock(), 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        mutex.Lock();
        entered = true;
        mutex.Unlock();
    });
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(entered);
    EXPECT_EQ(mutex.Unlock(), 0);
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
