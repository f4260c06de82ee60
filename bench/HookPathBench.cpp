// SPDX-License-Identifier: MIT
// Cost of the message path: every message sent to a window of the hooked
// thread passes through the translation, so the common cases must be cheap.
#include <benchmark/benchmark.h>

#include <OSPowerMgr.h>
#include <PowerMgr.h>

#include "BenchCallbacks.h"
#include "PairedTiming.h"

namespace {

// A message that is not a power broadcast: the path every message takes.
void BM_OrdinaryMessage(benchmark::State& state) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    CWPSTRUCT record = {0, 0, 0x000F /* WM_PAINT */, nullptr};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(record)));
    }
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_OrdinaryMessage);

LRESULT CALLBACK BareHook(int nCode, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) {}

double SendOrdinaryMessages(int count) {
    const DWORD self = GetCurrentThreadId();
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10));
    return BenchPair_Nanoseconds([&] {
        for (int i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(HostWin32_SendMessage(self, window, 0x000F, 0, 0));
        }
    });
}

// An ordinary message sent to a window of this thread through the host
// layer: with our hook, installed by a registration, against a bare hook
// that only hands over. The ratio includes the host layer's own dispatch.
void BM_OrdinaryMessageOursVsBareHook(benchmark::State& state) {
    BenchPair_Compare(
        state, 1000,
        [](int count) {
            COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower);
            const double ns = SendOrdinaryMessages(count);
            COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
            return ns;
        },
        [](int count) {
            HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, BareHook, nullptr, GetCurrentThreadId());
            const double ns = SendOrdinaryMessages(count);
            UnhookWindowsHookEx(hook);
            return ns;
        });
}
BENCHMARK(BM_OrdinaryMessageOursVsBareHook)->UseManualTime();

// A power broadcast that changes nothing (a resume while awake).
void BM_PowerBroadcastWithoutTransition(benchmark::State& state) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    CWPSTRUCT record = {0, 18, WM_POWERBROADCAST, nullptr};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(record)));
    }
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_PowerBroadcastWithoutTransition);

// A sleep and a wake-up notified to N callbacks (traces included).
void BM_TransitionPair(benchmark::State& state) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    const OS_POWERMMGR_CALLBACK* callbacks = BenchCallbacks();
    for (int i = 0; i < state.range(0); ++i) mgr->PowerMgr_RegisterForSystemPower(callbacks[i]);
    CWPSTRUCT sleep = {0, 4, WM_POWERBROADCAST, nullptr};
    CWPSTRUCT wake = {0, 18, WM_POWERBROADCAST, nullptr};
    for (auto _ : state) {
        mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(sleep));
        mgr->callWndProc(HC_ACTION, 0, BenchRecordAddress(wake));
    }
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_TransitionPair)->Arg(1)->Arg(8);

// Registering and withdrawing a callback while seven others are registered.
void BM_RegisterUnregister(benchmark::State& state) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    for (int i = 1; i < 8; ++i) mgr->PowerMgr_RegisterForSystemPower(BenchCallbacks()[i]);
    for (auto _ : state) {
        mgr->PowerMgr_RegisterForSystemPower(BenchCallbacks()[0]);
        mgr->PowerMgr_UNRegisterForSystemPower(BenchCallbacks()[0]);
    }
    mgr->PowerMgr_OnDestroy();
}
BENCHMARK(BM_RegisterUnregister);

}  // namespace
