// SPDX-License-Identifier: MIT
// A transition notified to N callbacks, against the least any notifier must
// do: a loop over the same N function pointers under one uncontended lock.
#include <benchmark/benchmark.h>

#include <JMutex.h>
#include <PowerMgr.h>

#include "BenchCallbacks.h"
#include "PairedTiming.h"

namespace {

void PlainNotify(JMutex& mutex, const OS_POWERMMGR_CALLBACK* callbacks, int n,
                 _OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    mutex.Lock();
    for (int i = 0; i < n; ++i) callbacks[i](status, code);
    mutex.Unlock();
}

// One operation is one transition: a sleep or a wake-up, alternately, sent
// to the manager's hook procedure (its trace goes to the silent sink).
void BM_TransitionVsPlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const OS_POWERMMGR_CALLBACK* callbacks = BenchCallbacks();
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    for (int i = 0; i < n; ++i) mgr->PowerMgr_RegisterForSystemPower(callbacks[i]);
    JMutex mutex;
    mutex.Init();
    CWPSTRUCT sleep = {0, 4 /* PBT_APMSUSPEND */, WM_POWERBROADCAST, nullptr};
    CWPSTRUCT wake = {0, 18 /* PBT_APMRESUMEAUTOMATIC */, WM_POWERBROADCAST, nullptr};
    const int batch = n >= 100 ? 20 : 200;  // transitions per side, an even count
    BenchPair_Compare(
        state, batch,
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; i += 2) {
                    mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(sleep));
                    mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(wake));
                }
            });
        },
        [&](int count) {
            return BenchPair_Nanoseconds([&] {
                for (int i = 0; i < count; i += 2) {
                    PlainNotify(mutex, callbacks, n, OS_POWERMMGR_STATUS_HIBERNATION, 4);
                    PlainNotify(mutex, callbacks, n, OS_POWERMMGR_STATUS_WAKEUP, 18);
                }
            });
        });
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_TransitionVsPlainLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

}  // namespace
