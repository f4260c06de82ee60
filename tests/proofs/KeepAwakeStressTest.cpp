// SPDX-License-Identifier: MIT
// Keep-awake requests begun and ended on several threads at once, each often
// ending what another began, while the platform switches between granting
// power requests and leaving them to the keeper thread. Meant for
// ThreadSanitizer; a watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrPlatform.h>

namespace {

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

class CWatchdog {
public:
    explicit CWatchdog(int seconds)
        : m_Thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              if (!m_Changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Done; })) {
                  std::fprintf(stderr, "keep-awake stress: no progress in %d s\n", seconds);
                  std::abort();
              }
          }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Done = false;
    std::thread m_Thread;
};

// Requests begun and not yet ended, shared by every thread.
class CPool {
public:
    void Add(OSPM_KeepAwake* request) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
    }
    OSPM_KeepAwake* Take(std::mt19937& random) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Requests.empty()) return nullptr;
        const size_t at = random() % m_Requests.size();
        OSPM_KeepAwake* request = m_Requests[at];
        m_Requests[at] = m_Requests.back();
        m_Requests.pop_back();
        return request;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests.size();
    }

private:
    std::mutex m_Mutex;
    std::vector<OSPM_KeepAwake*> m_Requests;
};

TEST(KeepAwakeStress, BeginsAndEndsOnSeveralThreadsLeaveNothingHeld) {
    const int kThreads = 8;
    const int kRounds = FromEnvironment("OSPM_KEEPAWAKE_STRESS_ROUNDS", 20);
    const int kOpsPerRound = FromEnvironment("OSPM_KEEPAWAKE_STRESS_OPS", 200);
    CWatchdog watchdog(FromEnvironment("OSPM_KEEPAWAKE_STRESS_WATCHDOG_SECONDS", 240));
    CPool pool;
    std::atomic<int> refused{0};
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> stop{false};
        std::thread platform([&, round] {
            std::mt19937 random(static_cast<unsigned>(round));
            while (!stop.load()) {
                HostWin32_HidePowerRequests(random() % 3 == 0 ? TRUE : FALSE);
                HostWin32_FailPowerRequestCreations(static_cast<int>(random() % 2));
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(round * kThreads + t + 1000));
                for (int op = 0; op < kOpsPerRound; ++op) {
                    const unsigned choice = random() % 10;
                    if (choice < 5) {
                        const unsigned what = choice < 3 ? OSPM_KEEP_SYSTEM : OSPM_KEEP_DISPLAY;
                        OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(what, L"Stress");
                        if (request == nullptr) {
                            ++refused;
                        } else {
                            pool.Add(request);
                        }
                    } else if (choice < 9) {
                        OSPM_KeepAwakeEnd(pool.Take(random));
                    } else {
                        // Ended twice: the second end must find nothing.
                        OSPM_KeepAwake* request = pool.Take(random);
                        OSPM_KeepAwakeEnd(request);
                        OSPM_KeepAwakeEnd(request);
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        stop = true;
        platform.join();
        HostWin32_HidePowerRequests(FALSE);
        HostWin32_FailPowerRequestCreations(0);

        // At rest: what is still outstanding is held one way or the other.
        const size_t outstanding = pool.Size();
        const size_t open = HostWin32_OpenPowerRequests();
        const EXECUTION_STATE held = HostWin32_HeldExecutionState();
        ASSERT_LE(open, outstanding);
        EXPECT_EQ(held != 0, open < outstanding)
            << "round " << round << ": " << outstanding << " outstanding, " << open
            << " power requests open, execution state " << held;
        EXPECT_EQ(held & ~(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), 0u);
        EXPECT_LE(HostWin32_RunningCreatedThreads(), 1u) << "one keeper at most";
        HostWin32_ClearPowerCalls();
    }
    std::mt19937 random(7);
    while (pool.Size() != 0) OSPM_KeepAwakeEnd(pool.Take(random));
    EXPECT_EQ(refused.load(), 0) << "neither way was refused";
    EXPECT_EQ(HostWin32_OpenPowerRequests(), 0u);
    EXPECT_EQ(HostWin32_HeldExecutionState(), 0u);
    EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u);
}

}  // namespace
