// SPDX-License-Identifier: MIT
// Counts, under callgrind, what an ordinary message sent to a window of the
// hooked thread costs with our hook installed by a registration, and with a
// bare hook that only hands over. Each sending loop is collected on its own
// and dumped under its name; CheckHookBudget.sh compares the two dumps.
// With "costlier" on the command line a hook that works a while before it
// hands over sits above ours in the "ours" loop: the check must then fail,
// or it could not fail at all. With "subscribed" a subscription to every
// kind of event of the C interface is held as well during the "ours" loop.
// With "end-session-withdrawn" a subscription to the two end-session kinds
// is made and withdrawn before the "ours" loop, and both loops send
// WM_ERASEBKGND, which shares the end-session messages' watched bit: once
// the last such subscription has gone, it must cost what any ordinary
// message costs. With "end-session-held" the same subscription is kept
// during the "ours" loop: the message then takes the slower path, and the
// check must fail, or WM_ERASEBKGND would not be the message that shows
// the bits left behind.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include <HostWin32.h>
#include <OSPowerMgr.h>
#include <OSPowerMgrC.h>

namespace {

const int kMessages = 100000;
const int kWarmUp = 16;  // binds the lazy symbols before anything is counted
const UINT kOrdinaryMessage = 0x000F;  // WM_PAINT
const UINT kEndSessionBitMessage = 0x0014;  // WM_ERASEBKGND: the bit 0x10 of WM_QUERYENDSESSION
UINT s_Message = kOrdinaryMessage;

LRESULT CALLBACK BareHook(int nCode, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

volatile unsigned s_Work = 0;
LRESULT CALLBACK CostlierHook(int nCode, WPARAM wParam, LPARAM lParam) {
    for (int i = 0; i < 32; ++i) s_Work = s_Work + 1;
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) {}
void OSPM_CALL OnEvent(unsigned int, unsigned long, void*) {}

void SendOrdinary(DWORD thread, HWND window, int count) {
    for (int i = 0; i < count; ++i) HostWin32_SendMessage(thread, window, s_Message, 0, 0);
}

// Sends kMessages messages through the `count` hooks on this thread and
// dumps their count under `name`; `expected`, unless null, is the top one.
bool CountLoop(const char* name, HOOKPROC expected, size_t count) {
    const DWORD self = GetCurrentThreadId();
    HOOKPROC hooks[3] = {nullptr, nullptr, nullptr};
    if (HostWin32_HooksOf(self, hooks, 3) != count || (expected != nullptr && hooks[0] != expected)) {
        std::fprintf(stderr, "%s: expected %zu hooks on this thread\n", name, count);
        return false;
    }
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10));
    SendOrdinary(self, window, kWarmUp);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    SendOrdinary(self, window, kMessages);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool costlier = argc > 1 && std::strcmp(argv[1], "costlier") == 0;
    const bool subscribed = argc > 1 && std::strcmp(argv[1], "subscribed") == 0;
    const bool endSessionWithdrawn = argc > 1 && std::strcmp(argv[1], "end-session-withdrawn") == 0;
    const bool endSessionHeld = argc > 1 && std::strcmp(argv[1], "end-session-held") == 0;
    if (endSessionWithdrawn || endSessionHeld) s_Message = kEndSessionBitMessage;
    const DWORD self = GetCurrentThreadId();
    // The host layer looks the target up among the windows it knows, so the
    // bare loop runs beside a stand-in for the library's own window: both
    // loops then pay the same for the lookup, and only the hooks differ.
    const HWND standIn = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         nullptr, nullptr);
    if (standIn == nullptr) return 1;
    HHOOK bare = SetWindowsHookExW(WH_CALLWNDPROC, BareHook, nullptr, self);
    if (bare == nullptr || !CountLoop("bare", BareHook, 1)) return 1;
    UnhookWindowsHookEx(bare);
    DestroyWindow(standIn);

    if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) return 1;
    OSPM_Subscription* subscription = subscribed ? OSPM_Subscribe(OSPM_EVENTS_ALL, &OnEvent, nullptr) : nullptr;
    if (subscribed && subscription == nullptr) return 1;
    OSPM_Subscription* ending = nullptr;
    if (endSessionWithdrawn || endSessionHeld) {
        ending = OSPM_Subscribe(
            OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END), &OnEvent,
            nullptr);
        if (ending == nullptr) return 1;
        if (endSessionWithdrawn) {
            OSPM_Unsubscribe(ending);
            ending = nullptr;
        }
    }
    HHOOK upper = costlier ? SetWindowsHookExW(WH_CALLWNDPROC, CostlierHook, nullptr, self) : nullptr;
    const bool counted = (!costlier || upper != nullptr) &&
                         CountLoop("ours", costlier ? CostlierHook : nullptr, costlier ? 2 : 1);
    if (upper != nullptr) UnhookWindowsHookEx(upper);
    OSPM_Unsubscribe(subscription);
    OSPM_Unsubscribe(ending);
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    if (!counted) return 1;
    std::printf("messages per loop: %d\n", kMessages);
    return 0;
}
