// SPDX-License-Identifier: MIT
// A console program whose threads never handle a window message, using
// the library's own thread, as a script or another language's client does.
//
//   ospm_library_thread_client listen       subscribes, starts itself with
//                                           `broadcast`, checks what it heard
//   ospm_library_thread_client broadcast    sends a suspend and a resume to
//                                           every top-level window
//   ospm_library_thread_client end-session FILE
//                                           subscribes to the session's end,
//                                           writes each event to FILE, runs
//                                           wineboot --end-session
//   ospm_library_thread_client check-end-session FILE
//                                           runs `end-session FILE` and
//                                           checks what it wrote
//
// Exit code 0 when what was heard is right, 1 otherwise (the reason on
// stderr), 2 for a wrong command line.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

namespace {

std::mutex s_Mutex;
std::vector<std::string> s_Heard;
std::vector<DWORD> s_Threads;
std::string s_File;

void OSPM_CALL Hear(unsigned int kind, unsigned long value, void*) {
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Heard.push_back(std::to_string(kind) + "=" + std::to_string(value));
    s_Threads.push_back(GetCurrentThreadId());
}

// Written at once, closed after each line: Wine may end the process next.
void OSPM_CALL WriteDown(unsigned int kind, unsigned long value, void*) {
    FILE* file = std::fopen(s_File.c_str(), "a");
    if (file == nullptr) return;
    std::fprintf(file, "%s=%lu\n", kind == OSPM_EVENT_SESSION_ENDING ? "ending" : "end", value);
    std::fclose(file);
}

size_t HeardCount() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    return s_Heard.size();
}

bool WaitFor(size_t count, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (HeardCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `commandLine` and waits for it; its exit code, or -1.
int Run(std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(L"\"") + path + L"\"";
}

int Fail(const char* what) {
    std::fprintf(stderr, "library thread client: %s\n", what);
    return 1;
}

int Listen() {
    const DWORD mainThread = GetCurrentThreadId();
    DWORD subscriber = 0;
    OSPM_Subscription* subscription = nullptr;
    // The subscribing thread ends before anything is heard.
    std::thread([&] {
        subscriber = GetCurrentThreadId();
        subscription = OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD, &Hear, nullptr);
    }).join();
    if (subscription == nullptr) return Fail("the subscription was refused");
    if (Run(ThisProgram() + L" broadcast") != 0) return Fail("the broadcasting process failed");
    if (!WaitFor(2, 5)) return Fail("the suspend and the resume were not both heard");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
    OSPM_Unsubscribe(subscription);
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (s_Heard != std::vector<std::string>{"1=4", "2=18"}) {
        for (const std::string& heard : s_Heard) std::fprintf(stderr, "heard %s\n", heard.c_str());
        return Fail("not one suspend (4) and one resume (18)");
    }
    for (DWORD thread : s_Threads) {
        if (thread == mainThread || thread == subscriber) return Fail("heard on a client's thread");
    }
    std::printf("heard a suspend and a resume on the library's thread\n");
    return 0;
}

int Broadcast() {
    const WPARAM codes[] = {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC};
    for (WPARAM code : codes) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, code, 0, SMTO_ABORTIFHUNG, 5000,
                            &result);
    }
    return 0;
}

int EndSession(const std::string& file) {
    s_File = file;
    DeleteFileA(file.c_str());
    const unsigned int events = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) |
                                OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END) | OSPM_ON_LIBRARY_THREAD;
    OSPM_Subscription* subscription = OSPM_Subscribe(events, &WriteDown, nullptr);
    if (subscription == nullptr) return Fail("the subscription was refused");
    Run(L"wineboot.exe --end-session");
    // Wine may end this process once the session's end is told.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    OSPM_Unsubscribe(subscription);
    return 0;
}

int CheckEndSession(const std::string& file) {
    Run(ThisProgram() + L" end-session \"" + std::wstring(file.begin(), file.end()) + L"\"");
    FILE* written = std::fopen(file.c_str(), "r");
    if (written == nullptr) return Fail("nothing was written: no ending and no end heard");
    std::string text;
    char line[64];
    while (std::fgets(line, sizeof line, written) != nullptr) text += line;
    std::fclose(written);
    std::fprintf(stderr, "written:\n%s", text.c_str());
    // The query's flags are Wine's; the end is 1.
    if (text.rfind("ending=", 0) != 0 || text.find("\nend=1\n") == std::string::npos ||
        text.find("ending=", 1) != std::string::npos) {
        return Fail("not one ending followed by one end with 1");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc == 2) return Listen();
    if (mode == "broadcast" && argc == 2) return Broadcast();
    if (mode == "end-session" && argc == 3) return EndSession(argv[2]);
    if (mode == "check-end-session" && argc == 3) return CheckEndSession(argv[2]);
    std::fprintf(stderr, "usage: ospm_library_thread_client listen|broadcast|end-session FILE|"
                         "check-end-session FILE\n");
    return 2;
}
