// SPDX-License-Identifier: MIT
// ospm_service: a Windows service that hears every kind of event through
// its control handler and appends each to a log file.
//
//   sc create ospm_service binpath= "C:\path\ospm_service.exe C:\path\events.log"
//   sc start ospm_service
//
// The system tells a service of power, session and shutdown events through
// HandlerEx, which hands those controls to the library with
// OSPM_ServiceControl and returns at once. Power settings reach a service
// only when registered with its status handle: OSPM_ServiceAttach. At the
// shutdown, the service reports SERVICE_STOP_PENDING and its stop path waits
// (a bounded time) until its callbacks have heard the session's end.
//
// The user controls 128 to 135 play the system's controls (ControlService
// sends no system control itself), so that a test can drive the service.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include <OSPowerMgrC.h>

namespace {

wchar_t s_Name[] = L"ospm_service";
char s_LogPath[MAX_PATH] = "ospm_service.log";
SRWLOCK s_LogLock = SRWLOCK_INIT;
SERVICE_STATUS_HANDLE s_Status = nullptr;
HANDLE s_Stop = nullptr;
HANDLE s_EndHeard = nullptr;     // set once the callback has heard the session's end
LONG s_ShutdownForwarded = 0;    // a shutdown control was handed to the library
LONG s_CheckPoint = 0;
// The longest the stop path waits for the callbacks after a shutdown, and
// the wait hint reported meanwhile (within what the system allows).
const DWORD kEndWait = 5000;
const DWORD kStopHint = kEndWait + 2000;

// One line, appended and closed at once: a reader sees it while the
// service runs.
void Log(const char* format, ...) {
    AcquireSRWLockExclusive(&s_LogLock);
    FILE* file = std::fopen(s_LogPath, "a");
    if (file != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(file, format, arguments);
        va_end(arguments);
        std::fputc('\n', file);
        std::fclose(file);
    }
    ReleaseSRWLockExclusive(&s_LogLock);
}

const char* KindName(unsigned int kind) {
    static const char* const names[] = {"?",       "suspend", "resume", "source", "battery",
                                        "display", "lock",    "unlock", "ending", "end"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

unsigned long ThisThread() { return static_cast<unsigned long>(GetCurrentThreadId()); }

void OSPM_CALL OnEvent(unsigned int kind, unsigned long value, void*) {
    Log("event %s %lu on thread %lu", KindName(kind), value, ThisThread());
    if (kind == OSPM_EVENT_SESSION_END) SetEvent(s_EndHeard);
}

// A pending state comes with a wait hint and a checkpoint that moves on.
void Report(DWORD state, DWORD waitHint = 0) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwWaitHint = pending ? waitHint : 0;
    status.dwCheckPoint = pending ? static_cast<DWORD>(InterlockedIncrement(&s_CheckPoint)) : 0;
    // Preshutdown rather than shutdown: a service that takes the first is
    // not sent the second.
    status.dwControlsAccepted = state == SERVICE_RUNNING
                                    ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT |
                                          SERVICE_ACCEPT_SESSIONCHANGE | SERVICE_ACCEPT_PRESHUTDOWN
                                    : 0;
    SetServiceStatus(s_Status, &status);
}

// A played control: the system's control, event type and data it stands for.
int Play(DWORD userControl) {
    struct {
        GUID m_Setting;
        DWORD m_Length;
        DWORD m_Value;
    } setting = {{0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}},
                 sizeof(DWORD), 0};
    WTSSESSION_NOTIFICATION session = {sizeof(WTSSESSION_NOTIFICATION), 5};
    // The library starts from the source the system reports.
    OSPM_PowerStatus now;
    now.source = OSPM_POWER_UNKNOWN;
    OSPM_GetPowerStatus(&now);
    switch (userControl) {
    case 128:
        return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr);
    case 129:
        return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr);
    case 130:  // the source as the system reports it: a repeat
        setting.m_Value = now.source;
        return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, &setting);
    case 131:  // another source: a change
        setting.m_Value = now.source == OSPM_POWER_BATTERY ? OSPM_POWER_AC : OSPM_POWER_BATTERY;
        return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, &setting);
    case 132:
        return OSPM_ServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, &session);
    case 133:
        return OSPM_ServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_UNLOCK, &session);
    case 134:
        InterlockedExchange(&s_ShutdownForwarded, 1);
        return OSPM_ServiceControl(SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr);
    case 135:  // battery low: not an event of the library's
        return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, 9, nullptr);
    default:
        return -1;
    }
}

DWORD WINAPI HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        Log("stop on thread %lu", ThisThread());
        Report(SERVICE_STOP_PENDING, kStopHint);
        SetEvent(s_Stop);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
    case SERVICE_CONTROL_SESSIONCHANGE:
        OSPM_ServiceControl(control, eventType, eventData);
        return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN:
        // Returns at once; the stop path waits for the callbacks.
        InterlockedExchange(&s_ShutdownForwarded, 1);
        OSPM_ServiceControl(control, eventType, eventData);
        Report(SERVICE_STOP_PENDING, kStopHint);
        SetEvent(s_Stop);
        return NO_ERROR;
    default:
        if (control >= 128 && control <= 255) {
            const int answer = Play(control);
            Log("control %lu answered %d on thread %lu", static_cast<unsigned long>(control), answer,
                ThisThread());
            return NO_ERROR;
        }
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    s_Status = RegisterServiceCtrlHandlerExW(s_Name, HandlerEx, nullptr);
    if (s_Status == nullptr) return;
    Report(SERVICE_START_PENDING, 3000);
    s_Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s_EndHeard = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Log("service main on thread %lu", ThisThread());
    Log("attached %d", OSPM_ServiceAttach(s_Status));
    OSPM_Subscription* subscription =
        OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD, OnEvent, nullptr);
    Log("subscribed %d", subscription != nullptr ? 1 : 0);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(s_Stop, INFINITE);
    // After a shutdown: its ending and end are heard on the library thread
    // after HandlerEx returned; the subscription goes once they have been.
    if (InterlockedCompareExchange(&s_ShutdownForwarded, 0, 0) != 0) {
        const bool heard = WaitForSingleObject(s_EndHeard, kEndWait) == WAIT_OBJECT_0;
        Log("the end %s", heard ? "was heard" : "was not heard in time");
    }
    OSPM_Unsubscribe(subscription);
    OSPM_ServiceDetach();
    Log("stopped");
    Report(SERVICE_STOPPED);
}

}  // namespace

// The log's path, from the service's command line (its binpath).
int main(int argc, char** argv) {
    if (argc > 1) std::snprintf(s_LogPath, sizeof s_LogPath, "%s", argv[1]);
    Log("main on thread %lu", ThisThread());
    SERVICE_TABLE_ENTRYW table[] = {{s_Name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
