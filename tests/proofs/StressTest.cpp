// SPDX-License-Identifier: MIT
// The hooked thread under a storm of power transitions and ordinary messages
// sent by other threads, while registrar threads register and unregister
// through the manager and the test's thread drives the facade, cycle after
// cycle: a new hooked thread creates the manager with its registration, the
// others work on it, then the facade tears it down while the storm goes on.
//
// The contracts kept: facade calls come from one thread at a time (the new
// hooked thread's first registration, then the test's thread); registrations
// through the manager never overlap the facade's teardown or the creation
// (a gate closes around both).
//
//   OSPM_STRESS_CYCLES           manager lifetimes (default 40)
//   OSPM_STRESS_FACADE_OPS       facade calls per lifetime (default 40)
//   OSPM_STRESS_MESSAGES_PER_OP  messages sent between two facade calls (default 40)
//   OSPM_STRESS_WATCHDOG_SECONDS the run is ended as deadlocked after this long
//                                without progress (default 60)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgr.h>
#include <PowerMgr.h>

#include "StressSlots.h"
#include "TestDoubles.h"

using namespace StressSlots;

namespace {

constexpr int kSenders = 3;
constexpr int kRegistrars = 4;
constexpr int kSlotsPerRegistrar = 6;
constexpr int kFacadeSlotsFrom = kRegistrars * kSlotsPerRegistrar;  // the rest: the facade's
HWND const kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7000));

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 0))
                                            : fallback;
}

// Lets the registrars work while open; Close waits until none is inside.
class CGate {
public:
    // Waits until the gate is open (gives its lifetime) or the run stops.
    bool Enter(unsigned& generation) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Open || m_Stop; });
        if (m_Stop) return false;
        ++m_Inside;
        generation = m_Generation;
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (--m_Inside == 0) m_Changed.notify_all();
    }
    void Open(unsigned generation) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Generation = generation;
        m_Changed.notify_all();
    }
    void Close() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Open = false;
        m_Changed.wait(lock, [&] { return m_Inside == 0; });
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = false;
    bool m_Stop = false;
    unsigned m_Generation = 0;
    int m_Inside = 0;
};

// Ends the process with a message when the run stops making progress: a
// deadlock must fail the test, not hang it. `progress` gives a number that
// grows while the run moves; `describe` tells where it stands.
class CWatchdog {
public:
    CWatchdog(unsigned seconds, std::function<long()> progress,
              std::function<std::string()> describe)
        : m_Thread([this, seconds, progress, describe] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              long last = progress();
              while (!m_Finished.wait_for(lock, std::chrono::seconds(seconds),
                                          [&] { return m_Done; })) {
                  const long now = progress();
                  if (now == last) {
                      std::fprintf(stderr, "stress: FAILED, no progress for %u s (deadlock?); %s\n",
                                   seconds, describe().c_str());
                      std::fflush(stderr);
                      std::_Exit(86);
                  }
                  last = now;
              }
          }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Finished.notify_all();
        m_Thread.join();
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Finished;
    bool m_Done = false;
    std::thread m_Thread;
};

struct SCounters {
    std::atomic<long> m_Messages{0};
    std::atomic<long> m_PowerMessages{0};
    std::atomic<long> m_ManagerRegisters{0};
    std::atomic<long> m_ManagerUnregisters{0};
    std::atomic<long> m_FacadeCalls{0};
    std::atomic<unsigned> m_Cycle{0};
};

struct SShared {
    CGate m_Gate;
    SCounters m_Counters;
    std::atomic<bool> m_Stop{false};
    std::atomic<DWORD> m_Target{0};  // the hooked thread, 0 between lifetimes
    std::vector<unsigned> m_Finals;  // transitions per lifetime, set at its teardown
};

void Sender(int index, SShared& shared) {
    static const WPARAM kCodes[] = {4, 18, 0, 7, 4, 6, 18, 0, 2, 10, WPARAM(0x100000004ull), 1, 7};
    static const UINT kOrdinary[] = {WM_NULL, 0x0112, 0x0219};
    std::mt19937 random(1000u + unsigned(index));
    while (!shared.m_Stop) {
        const DWORD hooked = shared.m_Target.load();
        if (hooked == 0) {
            std::this_thread::yield();
            continue;
        }
        if (random() % 100 < 60) {
            HostWin32_SendMessage(hooked, kWindow, WM_POWERBROADCAST, kCodes[random() % 13], 0);
            ++shared.m_Counters.m_PowerMessages;
        } else {
            HostWin32_SendMessage(hooked, kWindow, kOrdinary[random() % 3], random(), 0);
        }
        ++shared.m_Counters.m_Messages;
    }
}

void Registrar(int index, SShared& shared) {
    std::vector<COwnedSlot> slots;
    for (int i = 0; i < kSlotsPerRegistrar; ++i) slots.emplace_back(index * kSlotsPerRegistrar + i);
    std::mt19937 random(2000u + unsigned(index));
    unsigned generation = 0;
    while (shared.m_Gate.Enter(generation)) {
        const size_t pick = random() % slots.size();
        COwnedSlot& slot = slots[pick];
        const OS_POWERMMGR_CALLBACK callback = SlotCallback(index * kSlotsPerRegistrar + int(pick));
        if (slot.Registered() && slot.Generation() != generation) {
            slot.Dropped(shared.m_Finals[slot.Generation()]);
        }
        CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
        if (random() % 8 == 0) {
            mgr->PowerMgr_UNRegisterForSystemPower(Stranger);
            ++shared.m_Counters.m_ManagerUnregisters;
        } else if (!slot.Registered()) {
            slot.BeforeRegister(generation);
            if (!mgr->PowerMgr_RegisterForSystemPower(callback)) {
                Violation("a registration through the manager was refused");
            }
            slot.AfterRegister(Transitions());
            ++shared.m_Counters.m_ManagerRegisters;
        } else {
            slot.BeforeUnregister();
            mgr->PowerMgr_UNRegisterForSystemPower(callback);
            slot.AfterUnregister();
            ++shared.m_Counters.m_ManagerUnregisters;
        }
        shared.m_Gate.Leave();
        if (random() % 4 == 0) std::this_thread::yield();
    }
    for (COwnedSlot& slot : slots) {
        if (slot.Registered()) slot.Dropped(shared.m_Finals[slot.Generation()]);
    }
}

// One lifetime's trace: the creation first, the destruction's lines in order
// (its first line may come before the last transitions' lines: the hooked
// thread goes on while the teardown begins), a line per transition,
// alternating from the sleep, and nothing else.
void CheckTraces(unsigned generation, unsigned transitions) {
    const std::vector<TestDoubles::STraceLine> lines = TestDoubles::TakeTraces();
    const std::string sleep = "CPowerMgr::callWndProc: send hibernation message";
    const std::string wake = "CPowerMgr::callWndProc: send warkup message";
    const std::vector<std::string> tail = {"CPowerMgr::~CPowerMgr() begin",
                                           "CPowerMgr::~CPowerMgr() end",
                                           "CPowerMgr::~PowerMgr_OnDestroy end"};
    const std::string where = "lifetime " + std::to_string(generation) + " traced ";
    if (lines.size() != transitions + 5) {
        Violation(where + std::to_string(lines.size()) + " lines for " +
                  std::to_string(transitions) + " transitions");
        return;
    }
    if (lines.front().m_Text != "CPowerMgr::CPowerMgr finished") Violation(where + "no creation first");
    for (size_t i = 0; i < tail.size(); ++i) {
        if (lines[lines.size() - tail.size() + i].m_Text != tail[i]) {
            Violation(where + "the destruction's lines out of order");
        }
    }
    unsigned seen = 0;
    int begins = 0;
    for (size_t i = 1; i + tail.size() < lines.size(); ++i) {
        const TestDoubles::STraceLine& line = lines[i];
        if (line.m_Level != 4 || line.m_Module != "OSPowerMgr") Violation(where + "a wrong level or module");
        if (line.m_Text == "CPowerMgr::~PowerMgr_OnDestroy begin") {
            ++begins;
        } else if (line.m_Text == (seen % 2 == 0 ? sleep : wake)) {
            ++seen;
        } else {
            Violation(where + "'" + line.m_Text + "' out of turn");
        }
    }
    if (begins != 1 || seen != transitions) Violation(where + "the wrong lines");
}

TEST(StressTest, StormOfTransitionsWhileRegistrationsAndTeardownsRunOnOtherThreads) {
    const unsigned cycles = EnvNumber("OSPM_STRESS_CYCLES", 40);
    const unsigned facadeOps = EnvNumber("OSPM_STRESS_FACADE_OPS", 40);
    const unsigned messagesPerOp = EnvNumber("OSPM_STRESS_MESSAGES_PER_OP", 40);
    const unsigned limit = EnvNumber("OSPM_STRESS_WATCHDOG_SECONDS", 60);
    ASSERT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    TestDoubles::TakeTraces();

    SShared shared;
    shared.m_Finals.assign(cycles + 1, 0);
    SCounters& counters = shared.m_Counters;
    // The facade driver moves only while everyone else does.
    CWatchdog watchdog(limit, [&] { return counters.m_FacadeCalls.load(); }, [&] {
        return "lifetime " + std::to_string(counters.m_Cycle.load()) + ", " +
               std::to_string(counters.m_Messages.load()) + " messages, " +
               std::to_string(counters.m_FacadeCalls.load()) + " facade calls";
    });
    SetPumpEvery(7);

    std::vector<std::thread> workers;
    for (int i = 0; i < kSenders; ++i) workers.emplace_back(Sender, i, std::ref(shared));
    for (int i = 0; i < kRegistrars; ++i) workers.emplace_back(Registrar, i, std::ref(shared));

    std::vector<COwnedSlot> facadeSlots;
    for (int i = kFacadeSlotsFrom; i < kSlots; ++i) facadeSlots.emplace_back(i);
    std::mt19937 random(3000);
    unsigned long transitions = 0;
    for (unsigned generation = 1; generation <= cycles; ++generation) {
        counters.m_Cycle = generation;
        BeginLifetime(generation);
        // A new hooked thread: its registration creates the manager and hooks it.
        std::mutex readyMutex;
        std::condition_variable readyChanged;
        DWORD hooked = 0;
        std::thread hookedThread([&] {
            if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Anchor)) {
                Violation("the hooked thread's registration was refused");
            }
            {
                std::lock_guard<std::mutex> lock(readyMutex);
                hooked = GetCurrentThreadId();
            }
            readyChanged.notify_all();
            HostWin32_RunMessageLoop();
        });
        {
            std::unique_lock<std::mutex> lock(readyMutex);
            readyChanged.wait(lock, [&] { return hooked != 0; });
        }
        ++counters.m_FacadeCalls;
        if (HostWin32_HooksOf(hooked, nullptr, 0) != 1 || HostWin32_HookCount() != 1) {
            Violation("the hook is not bound to the hooked thread alone");
        }
        shared.m_Target = hooked;
        shared.m_Gate.Open(generation);

        // The facade's own calls, with the storm going on between them.
        int count = 1;  // the hooked thread's registration
        for (unsigned op = 0; op < facadeOps; ++op) {
            const long until = counters.m_Messages.load() + long(messagesPerOp);
            while (counters.m_Messages.load() < until) std::this_thread::yield();
            const size_t pick = random() % facadeSlots.size();
            COwnedSlot& slot = facadeSlots[pick];
            const OS_POWERMMGR_CALLBACK callback = SlotCallback(kFacadeSlotsFrom + int(pick));
            if (!slot.Registered()) {
                slot.BeforeRegister(generation);
                if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(callback)) {
                    Violation("a facade registration was refused");
                }
                slot.AfterRegister(Transitions());
                ++count;
            } else if (random() % 4 == 0) {
                // The same callback again: counted, stored once.
                COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(callback);
                ++count;
            } else {
                slot.BeforeUnregister();
                COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(callback);
                slot.AfterUnregister();
                --count;
            }
            ++counters.m_FacadeCalls;
        }

        // Teardown: unregistrations that remove nothing bring the count to
        // zero; the last one destroys the manager while the storm goes on.
        shared.m_Gate.Close();
        for (; count > 0; --count) {
            if (CPowerMgr::m_PowerMgr == nullptr) Violation("the manager went before the count was zero");
            COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Stranger);
            ++counters.m_FacadeCalls;
        }
        EndLifetime();
        shared.m_Finals[generation] = Transitions();
        transitions += Transitions();
        for (COwnedSlot& slot : facadeSlots) {
            if (slot.Registered()) slot.Dropped(shared.m_Finals[generation]);
        }
        if (CPowerMgr::m_PowerMgr != nullptr) Violation("the teardown left a manager");
        if (HostWin32_HookCount() != 0) Violation("the teardown left a hook");

        shared.m_Target = 0;
        HostWin32_PostQuit(hooked);
        hookedThread.join();
        CheckTraces(generation, shared.m_Finals[generation]);
    }
    shared.m_Stop = true;
    shared.m_Gate.Stop();
    for (std::thread& worker : workers) worker.join();

    std::printf(
        "stress: threads: 1 facade driver, %u hooked (one per lifetime), %d senders, %d "
        "registrars, 1 watchdog\n"
        "stress: %ld messages (%ld power broadcasts), %lu transitions over %u lifetimes, %ld "
        "callback calls, %ld registrations and %ld unregistrations through the manager, %ld "
        "facade calls\n",
        cycles, kSenders, kRegistrars, counters.m_Messages.load(), counters.m_PowerMessages.load(),
        transitions, cycles, CallbackCalls(), counters.m_ManagerRegisters.load(),
        counters.m_ManagerUnregisters.load(), counters.m_FacadeCalls.load());
    EXPECT_EQ(Violations(), 0) << "first: " << FirstViolation();
    EXPECT_GT(transitions, cycles) << "the storm brought hardly any transition";
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(HostWin32_HookCount(), 0u);
    EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0);
    EXPECT_EQ(TestDoubles::MutexesAlive(), 0);
}

}  // namespace
