// SPDX-License-Identifier: MIT
// One power-setting change sent to the library thread, heard by N queues
// (and taken from each) or by N library-thread callbacks: what a queue
// costs beside a callback, the cross-thread send included in both.
#include <benchmark/benchmark.h>

#include <OSPowerMgrC.h>
#include <OSPowerMgrPlatform.h>

#include <vector>

namespace {

const GUID kAcDcPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const unsigned int kSourceBit = OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE);

// Sends the next change of the power source (battery, AC, battery, ...).
void SendChange(HWND window, DWORD& next) {
    struct {
        GUID m_Setting;
        DWORD m_Length;
        DWORD m_Value;
    } change = {kAcDcPowerSource, sizeof(DWORD), next};
    SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&change));
    next = next == OSPM_POWER_AC ? OSPM_POWER_BATTERY : OSPM_POWER_AC;
}

HWND LibraryMessageOnlyWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"OSPowerMgr"); }

void OSPM_CALL Count(unsigned int, unsigned long, void* context) { ++*static_cast<long*>(context); }

void BM_QueueEvent(benchmark::State& state) {
    std::vector<OSPM_Queue*> queues;
    for (int64_t i = 0; i < state.range(0); ++i) queues.push_back(OSPM_QueueOpen(kSourceBit));
    const HWND window = LibraryMessageOnlyWindow();
    DWORD next = OSPM_POWER_BATTERY;
    OSPM_Event event;
    for (auto _ : state) {
        SendChange(window, next);
        for (OSPM_Queue* queue : queues) benchmark::DoNotOptimize(OSPM_QueueNext(queue, &event, 0));
    }
    for (OSPM_Queue* queue : queues) OSPM_QueueClose(queue);
}
BENCHMARK(BM_QueueEvent)->Arg(1)->Arg(8);

void BM_CallbackEvent(benchmark::State& state) {
    long heard = 0;
    std::vector<OSPM_Subscription*> subscriptions;
    for (int64_t i = 0; i < state.range(0); ++i) {
        subscriptions.push_back(OSPM_Subscribe(kSourceBit | OSPM_ON_LIBRARY_THREAD, &Count, &heard));
    }
    const HWND window = LibraryMessageOnlyWindow();
    DWORD next = OSPM_POWER_BATTERY;
    for (auto _ : state) SendChange(window, next);
    benchmark::DoNotOptimize(heard);
    for (OSPM_Subscription* subscription : subscriptions) OSPM_Unsubscribe(subscription);
}
BENCHMARK(BM_CallbackEvent)->Arg(1)->Arg(8);

}  // namespace
