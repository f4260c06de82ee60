// SPDX-License-Identifier: MIT
// A service's controls forwarded with OSPM_ServiceControl, and its status
// handle attached with OSPM_ServiceAttach, on the host layer and on the
// real Win32: what each control gives to library-thread subscriptions, the
// registrations moved between the window and the status handle, the
// shutdown controls returning at once, and the queue of controls.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const GUID kUnknownSetting = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

const unsigned int kOwn = OSPM_ON_LIBRARY_THREAD;
const unsigned int kEndSession =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END);

// Status handles as a service's control handler registration would give them.
void* const kStatusHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5E51));
void* const kOtherStatusHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5E52));

// What the subscriptions heard ("lock=3") and on which thread.
void OSPM_CALL Hear(unsigned int kind, unsigned long value, void* context) {
    auto* action = static_cast<std::function<void(unsigned int)>*>(context);
    RecordOnThread(EventName(kind) + "=" + std::to_string(value));
    if (action != nullptr && *action) (*action)(kind);
}

DWORD OwnSession() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

// Event data in a block of exactly its own size, freed right after the
// call: a read past it or after the call is the sanitizers' and valgrind's
// to see.
struct SEventData {
    std::vector<unsigned char> m_Bytes;  // empty: NULL
};

SEventData SettingData(const GUID& setting, DWORD length, DWORD value) {
    SEventData data;
    data.m_Bytes.resize(offsetof(POWERBROADCAST_SETTING, Data) + length);
    std::memcpy(data.m_Bytes.data(), &setting, sizeof setting);
    std::memcpy(data.m_Bytes.data() + offsetof(POWERBROADCAST_SETTING, DataLength), &length,
                sizeof length);
    std::memcpy(data.m_Bytes.data() + offsetof(POWERBROADCAST_SETTING, Data), &value,
                length < sizeof value ? length : sizeof value);
    return data;
}

SEventData SessionData(DWORD session) {
    const WTSSESSION_NOTIFICATION notification = {sizeof(WTSSESSION_NOTIFICATION), session};
    SEventData data;
    data.m_Bytes.resize(sizeof notification);
    std::memcpy(data.m_Bytes.data(), &notification, sizeof notification);
    return data;
}

int Forward(unsigned long control, unsigned long eventType, const SEventData& data) {
    unsigned char* copy = nullptr;
    if (!data.m_Bytes.empty()) {
        copy = new unsigned char[data.m_Bytes.size()];
        std::memcpy(copy, data.m_Bytes.data(), data.m_Bytes.size());
    }
    const int answer = OSPM_ServiceControl(control, eventType, copy);
    delete[] copy;
    return answer;
}

// Everything forwarded before it has been heard once a lock of this
// session (never dropped as a repeat) is heard. It is not the process's
// session: a service is told of every session's changes, and hears them all.
const DWORD kFenceSession = 0x7E57;
bool ForwardFence() {
    if (Forward(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(kFenceSession)) != 1) {
        return false;
    }
    const std::string fence = "lock=" + std::to_string(kFenceSession);
    return WaitFor([&] {
        const Texts heard = HeardSoFar();
        return !heard.empty() && heard.back() == fence;
    });
}

// Runs `body` on a thread that never handles a message, as a service's
// HandlerEx thread does.
template <typename Body>
void OnSilentThread(Body body) {
    std::thread worker(body);
    worker.join();
}

// A subscription that goes at the latest with its scope, also when an
// assertion fails: a library thread left running would outlive the test.
class CTestSubscription {
public:
    explicit CTestSubscription(OSPM_Subscription* subscription = nullptr) : m_Subscription(subscription) {}
    CTestSubscription(unsigned int events, void* context)
        : m_Subscription(OSPM_Subscribe(events, &Hear, context)) {}
    ~CTestSubscription() { End(); }
    CTestSubscription(const CTestSubscription&) = delete;
    CTestSubscription& operator=(const CTestSubscription&) = delete;
    void Take(OSPM_Subscription* subscription) { m_Subscription = subscription; }
    void End() {
        OSPM_Unsubscribe(m_Subscription);
        m_Subscription = nullptr;
    }
    bool Made() const { return m_Subscription != nullptr; }

private:
    OSPM_Subscription* m_Subscription;
};

class ServiceControlTest : public HeardOnThreadsTest {
protected:
    void TearDown() override {
        OSPM_ServiceDetach();
        const SLibraryWindows left = LibraryThreadWindows();
        EXPECT_EQ(left.m_TopLevel, nullptr) << "the library thread's windows were left";
        for (const SSettingRecord& r : SettingRegistrations()) {
            EXPECT_TRUE(r.m_Withdrawn) << "a power-setting registration was left";
        }
        EXPECT_EQ(StrayNotifyWithdrawals(), 0) << "a withdrawal named no live registration";
        HeardOnThreadsTest::TearDown();
    }
};

// Each control in turn, against one subscription to everything: its
// answer and what it gives, in order, after what came before (repeats
// and transitions already heard give nothing).
TEST_F(ServiceControlTest, EachControlGivesItsEventsOnTheLibraryThread) {
    const DWORD own = OwnSession();
    const std::string ownText = std::to_string(own);
    struct SCase {
        const char* m_Name;
        unsigned long m_Control;
        unsigned long m_EventType;
        SEventData m_Data;
        int m_Answer;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"suspend", SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, {}, 1, {"suspend=4"}},
        {"a second suspend", SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, {}, 1, {}},
        {"resume", SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, {}, 1, {"resume=7"}},
        {"the automatic resume of the same wake-up", SERVICE_CONTROL_POWEREVENT,
         PBT_APMRESUMEAUTOMATIC, {}, 1, {}},
        {"query suspend", SERVICE_CONTROL_POWEREVENT, PBT_APMQUERYSUSPEND,
         {}, 1, {"suspend=0"}},
        {"critical resume", SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMECRITICAL, {}, 1, {"resume=6"}},
        {"power status change", SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE, {}, 1, {}},
        // Each setting's first value is compared with the system's status
        // (AC, 64 %; the display: on): the same is a repeat, another a change.
        {"power source as the status tells, a repeat", SERVICE_CONTROL_POWEREVENT,
         PBT_POWERSETTINGCHANGE, SettingData(kAcDcPowerSourceGuid, sizeof(DWORD), OSPM_POWER_AC), 1, {}},
        {"power source changed", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kAcDcPowerSourceGuid, sizeof(DWORD), OSPM_POWER_BATTERY), 1, {"source=1"}},
        {"power source repeated", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kAcDcPowerSourceGuid, sizeof(DWORD), OSPM_POWER_BATTERY), 1, {}},
        {"a setting with one byte of data", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kAcDcPowerSourceGuid, 1, OSPM_POWER_AC), 1, {}},
        {"a setting with no data", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kAcDcPowerSourceGuid, 0, OSPM_POWER_AC), 1, {}},
        {"an unknown setting", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kUnknownSetting, sizeof(DWORD), OSPM_POWER_AC), 1, {}},
        {"a setting with more data than a DWORD", SERVICE_CONTROL_POWEREVENT,
         PBT_POWERSETTINGCHANGE, SettingData(kAcDcPowerSourceGuid, 8, OSPM_POWER_AC), 1, {"source=0"}},
        {"a setting change without its data", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         {}, 0, {}},
        {"battery, a first value other than the status's", SERVICE_CONTROL_POWEREVENT,
         PBT_POWERSETTINGCHANGE, SettingData(kBatteryPercentageGuid, sizeof(DWORD), 63), 1,
         {"battery=63"}},
        {"battery repeated", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kBatteryPercentageGuid, sizeof(DWORD), 63), 1, {}},
        {"display on, as taken at the start, a repeat", SERVICE_CONTROL_POWEREVENT,
         PBT_POWERSETTINGCHANGE, SettingData(kConsoleDisplayStateGuid, sizeof(DWORD), OSPM_DISPLAY_ON),
         1, {}},
        {"display off", SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE,
         SettingData(kConsoleDisplayStateGuid, sizeof(DWORD), OSPM_DISPLAY_OFF), 1, {"display=0"}},
        {"battery low, an event type not translated", SERVICE_CONTROL_POWEREVENT, 9, {}, 0, {}},
        {"an unknown power event type", SERVICE_CONTROL_POWEREVENT, 0x7FFF, {}, 0, {}},
        {"lock", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(own), 1,
         {"lock=" + ownText}},
        {"unlock", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_UNLOCK, SessionData(own), 1,
         {"unlock=" + ownText}},
        {"another session's lock", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK,
         SessionData(own + 3), 1, {"lock=" + std::to_string(own + 3)}},
        {"a logon", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, SessionData(own), 0, {}},
        {"a lock without its data", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, {}, 0, {}},
        {"stop", SERVICE_CONTROL_STOP, 0, {}, 0, {}},
        {"interrogate", SERVICE_CONTROL_INTERROGATE, 0, {}, 0, {}},
        {"no control", 0, 0, {}, 0, {}},
        {"a user control", 128, PBT_APMSUSPEND, {}, 0, {}},
        {"preshutdown", SERVICE_CONTROL_PRESHUTDOWN, 0, {}, 1, {"ending=0", "end=1"}},
        {"the shutdown after the preshutdown", SERVICE_CONTROL_SHUTDOWN, 0, {}, 1, {}},
    };
    SYSTEM_POWER_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.ACLineStatus = 1;
    status.BatteryLifePercent = 64;
    SetPowerStatus(&status);
    CTestSubscription subscription;
    OnSilentThread([&] { subscription.Take(OSPM_Subscribe(OSPM_EVENTS_ALL | kOwn, &Hear, nullptr)); });
    ASSERT_TRUE(subscription.Made());
    ASSERT_EQ(OSPM_ServiceAttach(kStatusHandle), 1);
    const DWORD libraryThread = LibraryThreadWindows().m_Thread;
    ASSERT_NE(libraryThread, 0u);
    ASSERT_TRUE(ForwardFence()) << "the first forwarded lock was not heard";
    TakeTexts();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        int answer = -1;
        OnSilentThread([&] { answer = Forward(c.m_Control, c.m_EventType, c.m_Data); });
        EXPECT_EQ(answer, c.m_Answer);
        ASSERT_TRUE(ForwardFence()) << "a forwarded lock after the control was not heard";
        Texts heard = TakeTexts();
        heard.pop_back();  // the fence
        EXPECT_EQ(heard, c.m_Heard);
        for (DWORD thread : TakeThreads()) EXPECT_EQ(thread, libraryThread) << "heard on another thread";
    }
    subscription.End();
    // Without a library thread nobody hears; the answers stay.
    EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr), 1);
    EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr), 1);
    EXPECT_EQ(TakeTexts(), Texts{});
}

// A forwarded event and the same one at the library thread's window are
// one transition, heard once; the hooked thread's subscriptions hear none
// of what a service forwards.
TEST_F(ServiceControlTest, AForwardedEventAndTheWindowsBroadcastAreHeardOnce) {
    const unsigned int sleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);
    CTestSubscription onHooked(sleepWake, nullptr);
    CTestSubscription own(sleepWake | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | kOwn, nullptr);
    ASSERT_TRUE(onHooked.Made());
    ASSERT_TRUE(own.Made());
    const SLibraryWindows windows = LibraryThreadWindows();
    EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr), 1);
    ASSERT_TRUE(ForwardFence());
    SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr), 1);
    ASSERT_TRUE(ForwardFence());
    const std::string fence = "lock=" + std::to_string(kFenceSession);
    EXPECT_EQ(TakeTexts(), (Texts{"suspend=4", fence, "resume=18", fence}));
    for (DWORD thread : TakeThreads()) EXPECT_EQ(thread, windows.m_Thread) << "heard on another thread";
    own.End();
    onHooked.End();
}

// A service is told of every session's changes: those it forwards are
// heard whatever their session, while the library thread's window still
// gives only the process's own.
TEST_F(ServiceControlTest, ForwardedSessionChangesAreHeardForEverySession) {
    const DWORD own = OwnSession();
    struct SCase {
        const char* m_Name;
        bool m_Forwarded;  // else sent to the library thread's window
        DWORD m_Change;
        DWORD m_Session;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"a forwarded lock of another session", true, WTS_SESSION_LOCK, own + 3,
         {"lock=" + std::to_string(own + 3)}},
        {"the window's lock of another session", false, WTS_SESSION_LOCK, own + 3, {}},
        {"the window's unlock of the process's session", false, WTS_SESSION_UNLOCK, own,
         {"unlock=" + std::to_string(own)}},
        {"a forwarded unlock of another session", true, WTS_SESSION_UNLOCK, own + 5,
         {"unlock=" + std::to_string(own + 5)}},
        {"the window's unlock of another session after it", false, WTS_SESSION_UNLOCK, own + 5, {}},
    };
    const unsigned int sessionChanges =
        OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK);
    CTestSubscription subscription(sessionChanges | kOwn, nullptr);
    ASSERT_TRUE(subscription.Made());
    ASSERT_EQ(OSPM_ServiceAttach(kStatusHandle), 1);
    const SLibraryWindows windows = LibraryThreadWindows();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        if (c.m_Forwarded) {
            EXPECT_EQ(Forward(SERVICE_CONTROL_SESSIONCHANGE, c.m_Change, SessionData(c.m_Session)), 1);
        } else {
            SendAcross(windows.m_MessageOnly, WM_WTSSESSION_CHANGE, c.m_Change,
                       static_cast<LPARAM>(c.m_Session));
        }
        ASSERT_TRUE(ForwardFence()) << "a forwarded lock after the change was not heard";
        Texts heard = TakeTexts();
        heard.pop_back();  // the fence
        EXPECT_EQ(heard, c.m_Heard);
        for (DWORD thread : TakeThreads()) EXPECT_EQ(thread, windows.m_Thread) << "heard on another thread";
    }
    subscription.End();
}

size_t LiveRegistrations(HANDLE recipient, DWORD flags) {
    size_t live = 0;
    for (const SSettingRecord& r : SettingRegistrations()) {
        live += !r.m_Withdrawn && r.m_Window == recipient && r.m_Flags == flags ? 1 : 0;
    }
    return live;
}

bool IsLive(const GUID& setting, HANDLE recipient, DWORD flags) {
    for (const SSettingRecord& r : SettingRegistrations()) {
        if (!r.m_Withdrawn && r.m_Window == recipient && r.m_Flags == flags &&
            SameGuid(r.m_Setting, setting)) {
            return true;
        }
    }
    return false;
}

// Attached, the library thread's setting kinds are registered with the
// status handle, each withdrawn with its own handle: those made before
// move from the window, a new kind comes with its first subscription and
// goes with its last, and the detach moves what is left back to the
// window. The hooked thread's registrations stay on its window.
TEST_F(ServiceControlTest, AttachAndDetachMoveTheSettingRegistrations) {
    const HANDLE status = static_cast<HANDLE>(kStatusHandle);
    CTestSubscription battery(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY) | kOwn, nullptr);
    CTestSubscription display(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | kOwn, nullptr);
    ASSERT_TRUE(battery.Made());
    ASSERT_TRUE(display.Made());
    const HWND window = LibraryThreadWindows().m_MessageOnly;
    ASSERT_EQ(LiveRegistrations(window, DEVICE_NOTIFY_WINDOW_HANDLE), 2u);

    EXPECT_EQ(OSPM_ServiceAttach(nullptr), 0) << "attached to no handle";
    ASSERT_EQ(OSPM_ServiceAttach(kStatusHandle), 1);
    EXPECT_EQ(LiveRegistrations(window, DEVICE_NOTIFY_WINDOW_HANDLE), 0u) << "a window registration stayed";
    EXPECT_TRUE(IsLive(kBatteryPercentageGuid, status, DEVICE_NOTIFY_SERVICE_HANDLE));
    EXPECT_TRUE(IsLive(kConsoleDisplayStateGuid, status, DEVICE_NOTIFY_SERVICE_HANDLE));
    EXPECT_EQ(OSPM_ServiceAttach(kOtherStatusHandle), 0) << "attached to a second handle";
    EXPECT_EQ(OSPM_ServiceAttach(kStatusHandle), 1) << "the same handle again was refused";
    EXPECT_EQ(LiveRegistrations(status, DEVICE_NOTIFY_SERVICE_HANDLE), 2u);

    CTestSubscription hooked(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), nullptr);
    CTestSubscription source(OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE) | kOwn, nullptr);
    ASSERT_TRUE(hooked.Made());
    ASSERT_TRUE(source.Made());
    EXPECT_TRUE(IsLive(kAcDcPowerSourceGuid, status, DEVICE_NOTIFY_SERVICE_HANDLE));
    EXPECT_EQ(LiveRegistrations(status, DEVICE_NOTIFY_SERVICE_HANDLE), 3u)
        << "the hooked thread's battery was registered with the status handle";
    EXPECT_EQ(LiveRegistrations(LibraryWindowOn(GetCurrentThreadId()), DEVICE_NOTIFY_WINDOW_HANDLE), 1u);

    battery.End();
    EXPECT_FALSE(IsLive(kBatteryPercentageGuid, status, DEVICE_NOTIFY_SERVICE_HANDLE))
        << "the battery stayed registered after its last subscription";
    EXPECT_EQ(LiveRegistrations(status, DEVICE_NOTIFY_SERVICE_HANDLE), 2u);
    EXPECT_EQ(StrayNotifyWithdrawals(), 0) << "a withdrawal named another registration";

    OSPM_ServiceDetach();
    EXPECT_EQ(LiveRegistrations(status, DEVICE_NOTIFY_SERVICE_HANDLE), 0u) << "the detach left a registration";
    EXPECT_TRUE(IsLive(kConsoleDisplayStateGuid, window, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_TRUE(IsLive(kAcDcPowerSourceGuid, window, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_EQ(OSPM_ServiceAttach(kOtherStatusHandle), 1) << "no new attachment after the detach";
    OSPM_ServiceDetach();

    // Attached before the thread exists: its first subscriptions register
    // with the handle, and the thread's end withdraws them.
    display.End();
    source.End();
    ASSERT_EQ(LibraryThreadWindows().m_Thread, 0u);
    ASSERT_EQ(OSPM_ServiceAttach(kStatusHandle), 1);
    CTestSubscription again(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | kOwn, nullptr);
    ASSERT_TRUE(again.Made());
    EXPECT_TRUE(IsLive(kConsoleDisplayStateGuid, status, DEVICE_NOTIFY_SERVICE_HANDLE));
    EXPECT_EQ(LiveRegistrations(LibraryThreadWindows().m_MessageOnly, DEVICE_NOTIFY_WINDOW_HANDLE), 0u);
    again.End();
    EXPECT_EQ(LiveRegistrations(status, DEVICE_NOTIFY_SERVICE_HANDLE), 0u);
    hooked.End();
    TakeTexts();
}

// A forwarded suspend waits in the queue while the same transition, and
// the resume after it, reach the library thread's window (sent messages
// are read before the posted wake): the forwarded one is older than what
// was heard, and is dropped; one order per transition.
TEST_F(ServiceControlTest, AForwardedEventOlderThanATransitionHeardIsDropped) {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::function<void(unsigned int)> holdFirstLock = [&](unsigned int kind) {
        if (kind != OSPM_EVENT_SESSION_LOCK || entered.exchange(true)) return;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const unsigned int events = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME) |
                                OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | kOwn;
    CTestSubscription subscription(events, &holdFirstLock);
    ASSERT_TRUE(subscription.Made());
    const SLibraryWindows windows = LibraryThreadWindows();
    EXPECT_EQ(Forward(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(1)), 1);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); })) << "the first lock was not heard";
    EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr), 1);
    SendNotifyMessageW(windows.m_TopLevel, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    SendNotifyMessageW(windows.m_TopLevel, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    release.store(true);
    ASSERT_TRUE(ForwardFence());
    const std::string fence = "lock=" + std::to_string(kFenceSession);
    EXPECT_EQ(TakeTexts(), (Texts{"lock=1", "suspend=4", "resume=18", fence}));
    TakeThreads();
    subscription.End();
}

// A service that stops without its detach, its subscriptions ended, and
// starts again in the same process with a new status handle: the
// attachment went with the library thread, the new handle attaches, and
// the settings are registered with it, none with the old one.
TEST_F(ServiceControlTest, TheAttachmentGoesWithTheLastLibraryThreadSubscription) {
    const HANDLE first = static_cast<HANDLE>(kStatusHandle);
    const HANDLE restarted = static_cast<HANDLE>(kOtherStatusHandle);
    ASSERT_EQ(OSPM_ServiceAttach(kStatusHandle), 1);
    {
        CTestSubscription display(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | kOwn, nullptr);
        ASSERT_TRUE(display.Made());
        EXPECT_TRUE(IsLive(kConsoleDisplayStateGuid, first, DEVICE_NOTIFY_SERVICE_HANDLE));
        CTestSubscription source(OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE) | kOwn, nullptr);
        ASSERT_TRUE(source.Made());
        display.End();
        EXPECT_EQ(OSPM_ServiceAttach(kOtherStatusHandle), 0) << "replaced while the thread ran";
    }
    ASSERT_EQ(LibraryThreadWindows().m_Thread, 0u);
    EXPECT_EQ(OSPM_ServiceAttach(kOtherStatusHandle), 1) << "the stopped service's handle stayed attached";
    CTestSubscription display(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | kOwn, nullptr);
    ASSERT_TRUE(display.Made());
    EXPECT_TRUE(IsLive(kConsoleDisplayStateGuid, restarted, DEVICE_NOTIFY_SERVICE_HANDLE));
    EXPECT_EQ(LiveRegistrations(first, DEVICE_NOTIFY_SERVICE_HANDLE), 0u) << "registered with the old handle";
    display.End();
    TakeTexts();
}

// A shutdown control returns at once, also while a callback is held up
// (a HandlerEx must return at once); its ending and end are heard after
// it, once each, by every subscription. Meanwhile other controls still
// return at once.
TEST_F(ServiceControlTest, ShutdownControlsReturnAtOnceAndTheirEventsFollow) {
    struct SCase {
        const char* m_Name;
        unsigned long m_Control;
    };
    const SCase cases[] = {
        {"preshutdown", SERVICE_CONTROL_PRESHUTDOWN},
        {"shutdown", SERVICE_CONTROL_SHUTDOWN},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::atomic<int> finished{0};  // callbacks that returned
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::function<void(unsigned int)> slow = [&](unsigned int kind) {
            if (kind == OSPM_EVENT_SESSION_ENDING && !entered.exchange(true)) {
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            finished.fetch_add(1);
        };
        CTestSubscription first(kEndSession | kOwn, &slow);
        CTestSubscription second(kEndSession | kOwn, &slow);
        ASSERT_TRUE(first.Made());
        ASSERT_TRUE(second.Made());
        std::atomic<bool> returned{false};
        std::thread handler([&] {
            EXPECT_EQ(OSPM_ServiceControl(c.m_Control, 0, nullptr), 1);
            returned.store(true);
        });
        EXPECT_TRUE(WaitFor([&] { return returned.load(); })) << "the shutdown control waited";
        EXPECT_TRUE(WaitFor([&] { return entered.load(); })) << "the ending callback was not called";
        // The library thread is held up; a suspend is still only queued.
        std::atomic<bool> forwarded{false};
        std::thread other([&] {
            OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr);
            forwarded.store(true);
        });
        EXPECT_TRUE(WaitFor([&] { return forwarded.load(); })) << "a power event waited for a callback";
        other.join();
        EXPECT_EQ(finished.load(), 0) << "the held callback returned";
        release.store(true);
        handler.join();
        EXPECT_TRUE(WaitFor([&] { return finished.load() == 4; }))
            << "the callbacks for the ending and the end did not all run";
        second.End();
        first.End();
        EXPECT_EQ(TakeTexts(), (Texts{"ending=0", "ending=0", "end=1", "end=1"}));
        TakeThreads();
    }
}

// While a callback holds the library thread up, the controls forwarded
// meanwhile wait in the queue: as many as it holds (16) all arrive, in
// order, once the callback returns.
TEST_F(ServiceControlTest, AFullQueueOfControlsArrivesWholeAndInOrder) {
    const unsigned int kQueued = 16;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::function<void(unsigned int)> holdFirst = [&](unsigned int) {
        if (entered.exchange(true)) return;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    CTestSubscription subscription(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | kOwn, &holdFirst);
    ASSERT_TRUE(subscription.Made());
    EXPECT_EQ(Forward(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(100)), 1);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); })) << "the first lock was not heard";
    Texts expected{"lock=100"};
    for (unsigned int i = 1; i <= kQueued; ++i) {
        EXPECT_EQ(Forward(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(100 + i)), 1);
        expected.push_back("lock=" + std::to_string(100 + i));
    }
    release.store(true);
    EXPECT_TRUE(WaitFor([&] { return HeardSoFar().size() >= expected.size(); }))
        << "not every queued control arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(TakeTexts(), expected);
    TakeThreads();
    subscription.End();
}

// A shutdown control forwarded from inside a callback on the library
// thread (a service that forwards from there) returns at once; the ending
// and the end are heard after that callback.
TEST_F(ServiceControlTest, AShutdownForwardedFromALibraryThreadCallbackIsHeardAfterIt) {
    std::atomic<bool> forwarded{false};
    std::function<void(unsigned int)> forwardShutdown = [&](unsigned int kind) {
        if (kind != OSPM_EVENT_SESSION_LOCK || forwarded.exchange(true)) return;
        OSPM_ServiceControl(SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr);
        RecordOnThread("forwarded");
    };
    CTestSubscription subscription(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | kEndSession | kOwn,
                                   &forwardShutdown);
    ASSERT_TRUE(subscription.Made());
    EXPECT_EQ(Forward(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, SessionData(7)), 1);
    EXPECT_TRUE(WaitFor([&] { return HeardSoFar().size() >= 4; }))
        << "the shutdown forwarded from the callback was not heard, or it waited";
    EXPECT_EQ(TakeTexts(), (Texts{"lock=7", "forwarded", "ending=0", "end=1"}));
    TakeThreads();
    subscription.End();
}

}  // namespace
