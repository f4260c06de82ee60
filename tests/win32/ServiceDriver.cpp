// SPDX-License-Identifier: MIT
// Drives the example service under a real service manager: installs and
// starts ospm_service (as sc create and sc start do), plays the system's
// controls to it with user controls (ControlService sends no power,
// session or shutdown control itself), reads its log, and stops and
// deletes it. This process stays alive meanwhile, which also keeps Wine
// from ending the service with the last ordinary process of the prefix.
//
//   ospm_service_driver SERVICE.exe   (the service beside this program)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t kServiceName[] = L"ospm_service";
int s_Failures = 0;

void Fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    ++s_Failures;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream file(Narrow(path).c_str());
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

// Waits up to `seconds` for a line starting with `start`.
bool WaitForLine(const std::wstring& path, const std::string& start, int seconds = 20) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (HasLine(ReadLines(path), start)) return true;
        Sleep(50);
    }
    return false;
}

// The thread number at the end of the first line starting with `start`; 0 when none.
unsigned long ThreadOf(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.compare(0, start.size(), start) != 0) continue;
        const size_t at = line.rfind("thread ");
        return at == std::string::npos ? 0 : std::stoul(line.substr(at + 7));
    }
    return 0;
}

bool WaitForState(SC_HANDLE service, DWORD state, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
        Sleep(50);
    }
    return false;
}

// A service left by an earlier run goes first.
void RemoveOld(SC_HANDLE manager) {
    SC_HANDLE old = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (old == nullptr) return;
    SERVICE_STATUS status = {};
    ControlService(old, SERVICE_CONTROL_STOP, &status);
    WaitForState(old, SERVICE_STOPPED, 10);
    DeleteService(old);
    CloseServiceHandle(old);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: ospm_service_driver SERVICE.exe\n");
        return 2;
    }
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 2;
    std::wstring folder(self);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    const std::string given(argv[1]);
    const std::wstring full = folder + std::wstring(given.begin(), given.end());
    const std::wstring exe(full);
    const std::wstring log = folder + L"ospm_service_events.log";
    DeleteFileW(log.c_str());
    const std::wstring binPath = L"\"" + exe + L"\" \"" + log + L"\"";

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        std::printf("FAILED: no service manager (error %lu)\n", GetLastError());
        return 1;
    }
    RemoveOld(manager);
    SC_HANDLE service = CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, binPath.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (service == nullptr) {
        std::printf("FAILED: the service was not created (error %lu)\n", GetLastError());
        return 1;
    }
    if (!StartServiceW(service, 0, nullptr)) Fail("the service did not start, error " + std::to_string(GetLastError()));
    if (!WaitForState(service, SERVICE_RUNNING)) Fail("the service never reported running");
    if (!WaitForLine(log, "subscribed 1")) Fail("the service did not subscribe");

    // User control, what the service's log then holds.
    struct SStep {
        DWORD m_Control;
        const char* m_Line;
    };
    const SStep steps[] = {
        {128, "event suspend 4 "},
        {128, "control 128 answered 1"},  // the second suspend: nothing new
        {129, "event resume 18 "},
        {130, "control 130 answered 1"},  // the power source as the system reports it
        {131, "event source "},           // another one, whichever the system reports
        {132, "event lock 5 "},
        {133, "event unlock 5 "},
        {135, "control 135 answered 0"},
        {134, "event end 1 "},
    };
    for (const SStep& step : steps) {
        SERVICE_STATUS status = {};
        if (!ControlService(service, step.m_Control, &status)) {
            Fail("user control " + std::to_string(step.m_Control) + " was refused, error " +
                 std::to_string(GetLastError()));
        }
        if (!WaitForLine(log, step.m_Line)) Fail(std::string("no line \"") + step.m_Line + "\"");
    }
    SERVICE_STATUS status = {};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) Fail("the stop was refused");
    if (!WaitForState(service, SERVICE_STOPPED)) Fail("the service did not stop");
    if (!WaitForLine(log, "stopped")) Fail("the service did not log its stop");
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    const std::vector<std::string> lines = ReadLines(log);
    for (const std::string& line : lines) std::printf("service log: %s\n", line.c_str());
    // Each event once, in order: a repeat would show twice.
    // Each names its value but the source's, which depends on the system's.
    const char* const order[] = {"event suspend 4 ", "event resume 18 ", "event source ",
                                 "event lock 5 ",    "event unlock 5 ",  "event ending 0 ",
                                 "event end 1 "};
    std::vector<std::string> events;
    for (const std::string& line : lines) {
        if (line.compare(0, 6, "event ") == 0) events.push_back(line.substr(0, line.find(" on thread")) + " ");
    }
    if (events.size() != sizeof order / sizeof order[0]) {
        Fail("heard " + std::to_string(events.size()) + " events, not " +
             std::to_string(sizeof order / sizeof order[0]));
    }
    for (size_t i = 0; i < events.size() && i < sizeof order / sizeof order[0]; ++i) {
        if (events[i].compare(0, std::strlen(order[i]), order[i]) != 0) Fail("event " + std::to_string(i) + " was \"" + events[i] + "\"");
    }
    // Three threads of the service's process: its main one, the service's
    // main function's, the handler's; the events come on a fourth, the
    // library's.
    const unsigned long eventThread = ThreadOf(lines, "event ");
    const unsigned long threads[] = {ThreadOf(lines, "main on"), ThreadOf(lines, "service main on"),
                                     ThreadOf(lines, "control 128 answered")};
    const char* const names[] = {"the main thread", "the service's main function",
                                 "the control handler"};
    for (size_t i = 0; i < 3; ++i) {
        if (threads[i] == 0 || threads[i] == eventThread) Fail(std::string("events heard on ") + names[i]);
    }
    if (!HasLine(lines, "attached 1")) Fail("the status handle was not attached");
    std::printf(s_Failures == 0 ? "service test passed\n" : "service test failed\n");
    return s_Failures == 0 ? 0 : 1;
}
