// SPDX-License-Identifier: MIT
// The C interface's subscriptions: one event delivered to N of them against a
// plain loop over as many callbacks; subscribing and withdrawing one among N
// against a plain vector under one lock; and what a withdrawal that waits
// for a running callback costs the waiting thread.
#include <benchmark/benchmark.h>

#include <OSPowerMgrC.h>
#include <OSPowerMgrPlatform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "PairedTiming.h"

namespace {

const unsigned int kSleepWake =
    OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

// What a callback does with its event: counts it in its own context.
void OSPM_CALL CountEvent(unsigned int kind, unsigned long value, void* context) {
    *static_cast<unsigned long*>(context) += kind + value;
}

// The library's message-only window on this thread (its first window).
HWND WindowOfThisThread() {
    HWND window = nullptr;
    return HostWin32_WindowsOf(GetCurrentThreadId(), &window, 1) == 1 ? window : nullptr;
}

// One operation is one event, a sleep or a wake-up alternately, sent to a
// window of this thread (the hooked one) and heard by N subscriptions; the
// plain side calls the same function with the same N contexts in a loop.
void BM_DeliveryVsPlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned long> counts(static_cast<size_t>(n), 0);
    std::vector<OSPM_Subscription*> subscriptions;
    for (int i = 0; i < n; ++i) {
        subscriptions.push_back(
            OSPM_Subscribe(kSleepWake, CountEvent, &counts[static_cast<size_t>(i)]));
    }
    // The plain side's list, as a registry would hold it: callback and context.
    struct SPlainEntry {
        OSPM_EventCallback m_Callback;
        void* m_Context;
    };
    std::vector<SPlainEntry> plain;
    for (int i = 0; i < n; ++i) plain.push_back({CountEvent, &counts[static_cast<size_t>(i)]});
    const HWND window = WindowOfThisThread();
    const DWORD self = GetCurrentThreadId();
    const int batch = n >= 1000 ? 4 : n >= 100 ? 20 : 200;  // events per side, an even count
    BenchPair_Compare(
        state, batch,
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; i += 2) {
                    HostWin32_SendMessage(self, window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
                    HostWin32_SendMessage(self, window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC,
                                          0);
                }
            });
        },
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; i += 2) {
                    SPlainEntry* entries = plain.data();
                    benchmark::DoNotOptimize(entries);  // called through the pointers, as stored
                    for (int s = 0; s < n; ++s) {
                        entries[s].m_Callback(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND,
                                              entries[s].m_Context);
                    }
                    for (int s = 0; s < n; ++s) {
                        entries[s].m_Callback(OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC,
                                              entries[s].m_Context);
                    }
                }
            });
        });
    for (OSPM_Subscription* subscription : subscriptions) OSPM_Unsubscribe(subscription);
    // Each subscription heard every event once: the comparison counted real work.
    const unsigned long expected = counts.empty() ? 0 : counts.front();
    for (unsigned long c : counts) {
        if (c != expected) state.SkipWithError("a subscription missed or doubled an event");
    }
}
BENCHMARK(BM_DeliveryVsPlainLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->UseManualTime();

void OSPM_CALL Ignore(unsigned int, unsigned long, void*) {}

void PlainAdd(std::mutex& mutex, std::vector<void*>& list, void* item) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(item);
}

void PlainRemove(std::mutex& mutex, std::vector<void*>& list, void* item) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// One operation: a subscription made and withdrawn while N others remain
// (made first, so the newest is found last), against the same on a plain
// vector under a mutex.
void BM_SubscribeUnsubscribeVsPlainVector(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<OSPM_Subscription*> others;
    std::vector<void*> plain;
    std::mutex mutex;
    int dummy = 0;
    for (int i = 0; i < n; ++i) {
        others.push_back(OSPM_Subscribe(kSleepWake, Ignore, nullptr));
        plain.push_back(&plain + i);
    }
    BenchPair_Compare(
        state, 100,
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; ++i)
                    OSPM_Unsubscribe(OSPM_Subscribe(kSleepWake, Ignore, &dummy));
            });
        },
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; ++i) {
                    PlainAdd(mutex, plain, &dummy);
                    PlainRemove(mutex, plain, &dummy);
                }
            });
        });
    for (OSPM_Subscription* subscription : others) OSPM_Unsubscribe(subscription);
}
BENCHMARK(BM_SubscribeUnsubscribeVsPlainVector)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->UseManualTime();

// A callback that runs for 200 ms, and tells when it has begun and ended.
struct SSlowCallback {
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Ended{false};
    std::chrono::steady_clock::time_point m_EndTime;
};

void OSPM_CALL RunFor200ms(unsigned int, unsigned long, void* context) {
    SSlowCallback& slow = *static_cast<SSlowCallback*>(context);
    slow.m_Started.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    slow.m_EndTime = std::chrono::steady_clock::now();
    slow.m_Ended.store(true);
}

void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Withdraws `subscription` while its callback runs, and reports the
// process's CPU time spent meanwhile (the callback sleeps: what shows is the
// waiting) and how long after the callback ended the withdrawal returned.
void MeasureWaitingWithdrawal(benchmark::State& state, OSPM_Subscription* subscription,
                              SSlowCallback& slow, double& cpuMs, double& lateMs) {
    WaitUntil(slow.m_Started);
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    OSPM_Unsubscribe(subscription);
    const auto stop = std::chrono::steady_clock::now();
    const std::clock_t cpuStop = std::clock();
    if (!slow.m_Ended.load()) state.SkipWithError("the withdrawal returned while the callback ran");
    cpuMs += 1000.0 * static_cast<double>(cpuStop - cpuStart) / CLOCKS_PER_SEC;
    lateMs += std::chrono::duration<double, std::milli>(stop - slow.m_EndTime).count();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
}

void ReportWait(benchmark::State& state, double cpuMs, double lateMs) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuMs / runs;
    state.counters["late_ms"] = lateMs / runs;
}

// On the hooked thread: another thread subscribes, becomes the hooked
// thread and sends itself a sleep; this one withdraws meanwhile.
void BM_WithdrawalWaitingFor200msCallback_Hooked(benchmark::State& state) {
    double cpuMs = 0;
    double lateMs = 0;
    for (auto _ : state) {
        SSlowCallback slow;
        std::atomic<OSPM_Subscription*> made{nullptr};
        std::thread hooked([&] {
            OSPM_Subscription* subscription = OSPM_Subscribe(kSleepWake, RunFor200ms, &slow);
            made.store(subscription);
            HostWin32_SendMessage(GetCurrentThreadId(), WindowOfThisThread(), WM_POWERBROADCAST,
                                  PBT_APMSUSPEND, 0);
        });
        while (made.load() == nullptr) std::this_thread::yield();
        MeasureWaitingWithdrawal(state, made.load(), slow, cpuMs, lateMs);
        hooked.join();
    }
    ReportWait(state, cpuMs, lateMs);
}
BENCHMARK(BM_WithdrawalWaitingFor200msCallback_Hooked)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The last subscription on the library thread: its withdrawal also waits
// for that thread to end.
void BM_WithdrawalWaitingFor200msCallback_LibraryThread(benchmark::State& state) {
    double cpuMs = 0;
    double lateMs = 0;
    for (auto _ : state) {
        SSlowCallback slow;
        OSPM_Subscription* subscription =
            OSPM_Subscribe(kSleepWake | OSPM_ON_LIBRARY_THREAD, RunFor200ms, &slow);
        const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"OSPowerMgr");
        std::thread sender([&] { SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0); });
        MeasureWaitingWithdrawal(state, subscription, slow, cpuMs, lateMs);
        sender.join();
    }
    ReportWait(state, cpuMs, lateMs);
}
BENCHMARK(BM_WithdrawalWaitingFor200msCallback_LibraryThread)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
