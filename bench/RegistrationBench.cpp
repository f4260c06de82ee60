// SPDX-License-Identifier: MIT
// Registering and withdrawing one callback while N others are registered,
// against the same on a plain vector under one lock; and the list's heap
// memory per registered callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <JMutex.h>
#include <PowerMgr.h>

#include "AllocationCounter.h"
#include "BenchCallbacks.h"
#include "PairedTiming.h"

namespace {

// The callback registered and withdrawn: none of the N others.
OS_POWERMMGR_CALLBACK Extra() { return BenchCallbacks()[kBenchCallbackCount - 1]; }

void PlainRegister(JMutex& mutex, std::vector<OS_POWERMMGR_CALLBACK>& list,
                   OS_POWERMMGR_CALLBACK callback) {
    mutex.Lock();
    if (std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
    mutex.Unlock();
}

void PlainUnregister(JMutex& mutex, std::vector<OS_POWERMMGR_CALLBACK>& list,
                     OS_POWERMMGR_CALLBACK callback) {
    mutex.Lock();
    auto it = std::find(list.begin(), list.end(), callback);
    if (it != list.end()) list.erase(it);
    mutex.Unlock();
}

// One operation: a registration and its withdrawal.
void BM_RegisterUnregisterVsPlainVector(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const OS_POWERMMGR_CALLBACK* callbacks = BenchCallbacks();
    const OS_POWERMMGR_CALLBACK extra = Extra();
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    std::vector<OS_POWERMMGR_CALLBACK> plain;
    JMutex mutex;
    mutex.Init();
    for (int i = 0; i < n; ++i) {
        mgr->PowerMgr_RegisterForSystemPower(callbacks[i]);
        plain.push_back(callbacks[i]);
    }
    BenchPair_Compare(
        state, 100,
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; ++i) {
                    mgr->PowerMgr_RegisterForSystemPower(extra);
                    mgr->PowerMgr_UNRegisterForSystemPower(extra);
                }
            });
        },
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; ++i) {
                    PlainRegister(mutex, plain, extra);
                    PlainUnregister(mutex, plain, extra);
                }
            });
        });
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_RegisterUnregisterVsPlainVector)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

// Heap bytes the list takes for each of N more callbacks
// ("bytes_per_callback"), and as a multiple of the function pointer it stores
// ("ratio"). One registration before the count starts creates the manager
// and installs the hook.
void BM_ListMemoryPerCallback(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const OS_POWERMMGR_CALLBACK* callbacks = BenchCallbacks();
    const OS_POWERMMGR_CALLBACK extra = Extra();
    double perCallback = 0;
    for (auto _ : state) {
        CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
        mgr->PowerMgr_RegisterForSystemPower(extra);
        const double before = static_cast<double>(BenchAllocation_LiveBytes());
        for (int i = 0; i < n; ++i) mgr->PowerMgr_RegisterForSystemPower(callbacks[i]);
        perCallback = (static_cast<double>(BenchAllocation_LiveBytes()) - before) / n;
        mgr->PowerMgr_OnDestroy();
    }
    state.counters["bytes_per_callback"] = perCallback;
    state.counters["ratio"] = perCallback / sizeof(OS_POWERMMGR_CALLBACK);
}
BENCHMARK(BM_ListMemoryPerCallback)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
