// Counts, under callgrind, what an ordinary message sent to a window of the
// hooked thread costs with our hook installed by a registration, and with a
// bare hook that only hands over. Each sending loop is collected on its own
// and dumped under its name; CheckHookBudget.sh compares the two dumps.
#include <valgrind/callgrind.h>

#include <cstdio>

#include <HostWin32.h>
#include <OSPowerMgr.h>

namespace {

const int kMessages = 100000;
const int kWarmUp = 16;  // binds the lazy symbols before anything is counted
const UINT kOrdinaryMessage = 0x000F;  // WM_PAINT

LRESULT CALLBACK BareHook(int nCode, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) {}

void SendOrdinary(DWORD thread, HWND window, int count) {
    for (int i = 0; i < count; ++i) HostWin32_SendMessage(thread, window, kOrdinaryMessage, 0, 0);
}

// Sends kMessages messages through the one hook on this thread and dumps
// their count under `name`.
bool CountLoop(const char* name, HOOKPROC expected) {
    const DWORD self = GetCurrentThreadId();
    HOOKPROC hooks[2] = {nullptr, nullptr};
    if (HostWin32_HooksOf(self, hooks, 2) != 1 || (expected != nullptr && hooks[0] != expected)) {
        std::fprintf(stderr, "%s: expected exactly one hook on this thread\n", name);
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

int main() {
    const DWORD self = GetCurrentThreadId();
    HHOOK bare = SetWindowsHookExW(WH_CALLWNDPROC, BareHook, nullptr, self);
    if (bare == nullptr || !CountLoop("bare", BareHook)) return 1;
    UnhookWindowsHookEx(bare);

    if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) return 1;
    const bool counted = CountLoop("ours", nullptr);
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    if (!counted) return 1;
    std::printf("messages per loop: %d\n", kMessages);
    return 0;
}
