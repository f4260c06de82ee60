// SPDX-License-Identifier: MIT
// Library-thread subscriptions made and withdrawn on several threads while
// this thread sends sleep-and-wake pairs to the library thread's windows.
// Each wave of rounds ends with every subscription gone, so the thread ends
// and the next wave starts a new one. The sanitizer legs watch for races.
//
//   OSPM_LIBTHREAD_STRESS_WAVES   waves, each ending the thread (default 10)
//   OSPM_LIBTHREAD_STRESS_ROUNDS  subscriptions per worker and wave (default 100)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

using namespace PowerTest;

namespace {

const int kWorkers = 4;
const WPARAM kSuspend = 4;
const WPARAM kResume = 18;

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 0))
                                            : fallback;
}

// Odd while pair (phase - 1) / 2 is being sent, even between pairs.
std::atomic<unsigned long> g_Phase{0};

struct SHeard {
    unsigned long m_Phase;
    unsigned int m_Kind;
    unsigned long m_Value;
};

// One subscription's life: the phases around it and what it heard.
struct SRecord {
    unsigned long m_BeforeSubscribe = 0;
    unsigned long m_Subscribed = 0;   // read once OSPM_Subscribe returned
    unsigned long m_Withdrawing = 0;  // read just before OSPM_Unsubscribe
    unsigned long m_Withdrew = 0;     // read once it returned
    std::mutex m_Mutex;
    bool m_Withdrawn = false;  // set once OSPM_Unsubscribe returned
    int m_Late = 0;
    std::vector<SHeard> m_Heard;
};

void OSPM_CALL Hear(unsigned int kind, unsigned long value, void* context) {
    SRecord& record = *static_cast<SRecord*>(context);
    std::lock_guard<std::mutex> lock(record.m_Mutex);
    if (record.m_Withdrawn) ++record.m_Late;
    record.m_Heard.push_back({g_Phase.load(), kind, value});
}

// All workers meet at the end of each wave; the last to come runs `atEnd`.
// Bounded: false when the others did not come.
class CWaveEnd {
public:
    template <typename AtEnd>
    bool Meet(AtEnd atEnd) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const unsigned long wave = m_Wave;
        if (++m_Arrived == kWorkers) {
            atEnd();
            m_Arrived = 0;
            ++m_Wave;
            m_Changed.notify_all();
            return true;
        }
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Wave != wave; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
    unsigned long m_Wave = 0;
};

// A pair k covers phases 2k+1 (sending) to 2k+2 (sent); a subscription
// that returned before it began and was withdrawn after it ended was live
// for the whole of it.
bool LiveForWholePair(const SRecord& r, unsigned long pair) {
    return r.m_Subscribed < 2 * pair + 1 && 2 * pair + 2 <= r.m_Withdrawing;
}

TEST(LibraryThreadStressTest, SubscriptionsComeAndGoOnManyThreadsWhileEventsAreDelivered) {
    ResetNotifyPlatform();
    g_Phase.store(0);
    const unsigned waves = EnvNumber("OSPM_LIBTHREAD_STRESS_WAVES", 10);
    const unsigned rounds = EnvNumber("OSPM_LIBTHREAD_STRESS_ROUNDS", 100);

    std::vector<std::unique_ptr<SRecord>> records[kWorkers];
    std::mutex problemsMutex;
    std::vector<std::string> problems;
    std::vector<std::pair<unsigned long, DWORD>> waveThreads;  // (wave, library thread)
    std::vector<HANDLE> waveHandles;
    std::set<DWORD> threadsThisWave;
    unsigned long wavesEnded = 0;
    CWaveEnd waveEnd;
    std::atomic<int> working{kWorkers};

    auto problem = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(problemsMutex);
        problems.push_back(what);
    };
    // With waveEnd's lock held, every worker's subscriptions gone.
    auto endWave = [&] {
        std::lock_guard<std::mutex> lock(problemsMutex);
        size_t running = 0;
        for (HANDLE handle : waveHandles) {
            running += HasEnded(handle) ? 0 : 1;
            CloseThreadHandle(handle);
        }
        if (running != 0) {
            problems.push_back("wave " + std::to_string(wavesEnded) + ": " + std::to_string(running) +
                               " handles of the library thread unsignalled after the last withdrawal");
        }
        waveHandles.clear();
        const SLibraryWindows left = LibraryThreadWindows();
        if (left.m_TopLevel != nullptr || left.m_MessageOnly != nullptr) {
            problems.push_back("wave " + std::to_string(wavesEnded) +
                               ": the library thread's windows outlived the last withdrawal");
        }
        for (DWORD thread : threadsThisWave) waveThreads.push_back({wavesEnded, thread});
        threadsThisWave.clear();
        ++wavesEnded;
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w) * 7919u + 11u);
            for (unsigned wave = 0; wave < waves; ++wave) {
                for (unsigned round = 0; round < rounds; ++round) {
                    records[w].emplace_back(new SRecord);
                    SRecord& r = *records[w].back();
                    // Sleep and wake always, and now and then another kind,
                    // so that registrations of other kinds come and go too.
                    const unsigned int extra = OSPM_EVENT_BIT(3u + random() % 7u) * (random() % 2u);
                    const unsigned int events = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                                OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | extra |
                                                OSPM_ON_LIBRARY_THREAD;
                    r.m_BeforeSubscribe = g_Phase.load();
                    OSPM_Subscription* sub = OSPM_Subscribe(events, &Hear, &r);
                    r.m_Subscribed = g_Phase.load();
                    if (sub == nullptr) {
                        problem("a library-thread subscription was refused");
                        continue;
                    }
                    // Live, so the thread its windows belong to is ours.
                    const DWORD thread = LibraryThreadWindows().m_Thread;
                    const HANDLE handle = OpenThreadToWait(thread);
                    {
                        std::lock_guard<std::mutex> lock(problemsMutex);
                        if (handle == nullptr) {
                            problems.push_back("no library thread while a subscription was live");
                        } else {
                            waveHandles.push_back(handle);
                            threadsThisWave.insert(thread);
                        }
                    }
                    const unsigned hold = random() % 4u;
                    for (unsigned i = 0; i < hold; ++i) {
                        std::this_thread::sleep_for(std::chrono::microseconds(50 + random() % 200u));
                    }
                    r.m_Withdrawing = g_Phase.load();
                    OSPM_Unsubscribe(sub);
                    r.m_Withdrew = g_Phase.load();
                    {
                        std::lock_guard<std::mutex> lock(r.m_Mutex);
                        r.m_Withdrawn = true;
                    }
                    if (random() % 3u == 0) std::this_thread::yield();
                }
                if (!waveEnd.Meet(endWave)) {
                    problem("the other workers did not reach the end of a wave");
                    break;
                }
            }
            --working;
        });
    }

    // This thread stands in for the system: pair after pair, to whichever
    // library thread runs now. The windows are looked up once the pair has
    // begun, so that a subscription live for the whole pair owns them.
    unsigned long pairsSent = 0;
    {
        CDeadline bound("the workers made and withdrew their library-thread subscriptions",
                        std::chrono::seconds(300));
        while (working.load() > 0) {
            g_Phase.fetch_add(1);
            const SLibraryWindows own = LibraryThreadWindows();
            if (own.m_TopLevel != nullptr && own.m_MessageOnly != nullptr) {
                SendMessageW(own.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
                SendMessageW(own.m_MessageOnly, WM_POWERBROADCAST, kResume, 0);
                ++pairsSent;
            }
            g_Phase.fetch_add(1);
            if (own.m_TopLevel == nullptr) std::this_thread::yield();
        }
        for (std::thread& worker : workers) worker.join();
    }

    for (const std::string& p : problems) ADD_FAILURE() << p;
    EXPECT_EQ(wavesEnded, waves) << "not every wave ended";
    std::set<DWORD> distinct;
    std::set<unsigned long> wavesWithAThread;
    for (const auto& wt : waveThreads) {
        distinct.insert(wt.second);
        wavesWithAThread.insert(wt.first);
    }
    std::set<DWORD> previous;
    for (unsigned long wave = 0; wave < waves; ++wave) {
        std::set<DWORD> these;
        for (const auto& wt : waveThreads) {
            if (wt.first == wave) these.insert(wt.second);
        }
        for (DWORD thread : these) {
            EXPECT_EQ(previous.count(thread), 0u) << "wave " << wave << " ran on a thread of an earlier wave";
        }
        previous.insert(these.begin(), these.end());
    }
    EXPECT_EQ(wavesWithAThread.size(), waves) << "a wave had no library thread";

    unsigned long covered = 0;
    for (const auto& workerRecords : records) {
        for (const auto& owned : workerRecords) {
            // The first subscription that went wrong says enough.
            if (HasFailure()) break;
            const SRecord& r = *owned;
            EXPECT_EQ(r.m_Late, 0) << "a callback ran after its withdrawal had returned";
            std::set<std::pair<unsigned long, unsigned int>> seen;
            for (const SHeard& h : r.m_Heard) {
                const unsigned long pair = (h.m_Phase - 1) / 2;
                EXPECT_EQ(h.m_Phase % 2, 1u) << "heard between pairs, when nothing was sent";
                EXPECT_TRUE(seen.insert({pair, h.m_Kind}).second)
                    << "pair " << pair << ": kind " << h.m_Kind << " heard twice";
                EXPECT_GT(2 * pair + 2, r.m_BeforeSubscribe) << "heard a pair that ended before it subscribed";
                // Heard while the withdrawal was under way is fine; not after.
                EXPECT_LE(2 * pair + 1, r.m_Withdrew) << "heard a pair begun after its withdrawal returned";
                const unsigned long expected = h.m_Kind == OSPM_EVENT_SUSPEND ? kSuspend : kResume;
                EXPECT_EQ(h.m_Value, expected) << "kind " << h.m_Kind << " with the wrong code";
            }
            // Live for the whole of a pair: its suspend and its resume, once each.
            for (unsigned long pair = r.m_Subscribed / 2; 2 * pair + 2 <= r.m_Withdrawing; ++pair) {
                if (!LiveForWholePair(r, pair)) continue;
                ++covered;
                EXPECT_EQ(seen.count({pair, OSPM_EVENT_SUSPEND}), 1u)
                    << "a subscription live for the whole of pair " << pair << " missed its suspend";
                EXPECT_EQ(seen.count({pair, OSPM_EVENT_RESUME}), 1u)
                    << "a subscription live for the whole of pair " << pair << " missed its resume";
            }
        }
    }
    // The run means something only when pairs reached live subscriptions.
    EXPECT_GT(pairsSent, 0u) << "no pair found the library thread's windows";
    EXPECT_GT(covered, 0u) << "no subscription was live for the whole of a pair";
    EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "the library thread outlived the run";
    ResetNotifyPlatform();
}

}  // namespace
