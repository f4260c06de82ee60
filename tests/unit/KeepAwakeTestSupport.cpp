// SPDX-License-Identifier: MIT
#include "KeepAwakeTestSupport.h"

#include <map>

namespace KeepAwakeTest {
namespace {

std::map<HANDLE, int> g_Requests;  // in order of creation since the reset
std::vector<DWORD> g_StateThreads;

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += (c > 0 && c < 0x7F) ? static_cast<char>(c) : '?';
    return narrow;
}

std::string RequestType(DWORD type) {
    if (type == static_cast<DWORD>(PowerRequestSystemRequired)) return "system";
    if (type == static_cast<DWORD>(PowerRequestDisplayRequired)) return "display";
    return "type" + std::to_string(type);
}

std::string State(DWORD flags) {
    std::string text;
    if ((flags & ES_CONTINUOUS) == 0) text = "(not continuous) ";
    flags &= ~ES_CONTINUOUS;
    if (flags == 0) return text + "none";
    if (flags == ES_SYSTEM_REQUIRED) return text + "system";
    if (flags == (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)) return text + "system+display";
    return text + "flags" + std::to_string(flags);
}

std::string Which(HANDLE request) {
    auto it = g_Requests.find(request);
    if (it == g_Requests.end()) return " #?";
    return it->second == 1 ? "" : " #" + std::to_string(it->second);
}

}  // namespace

std::vector<std::string> TakeCalls() {
    std::vector<std::string> texts;
    g_StateThreads.clear();
    for (const SRawCall& call : RawCalls()) {
        const std::string failed = call.m_Succeeded ? "" : "failed ";
        switch (call.m_Kind) {
            case SRawCall::kCreate:
                if (call.m_Succeeded) {
                    const int next = static_cast<int>(g_Requests.size()) + 1;
                    g_Requests.emplace(call.m_Request, next);
                }
                texts.push_back("create " + failed +
                                (call.m_SimpleReason ? Narrow(call.m_Reason) : "(no simple reason)") +
                                (call.m_Succeeded ? Which(call.m_Request) : ""));
                break;
            case SRawCall::kSet:
                texts.push_back("set " + failed + RequestType(call.m_Value) + Which(call.m_Request));
                break;
            case SRawCall::kClear:
                texts.push_back("clear " + failed + RequestType(call.m_Value) + Which(call.m_Request));
                break;
            case SRawCall::kClose:
                texts.push_back("close" + Which(call.m_Request));
                break;
            case SRawCall::kState:
                texts.push_back("state " + failed + State(call.m_Value));
                g_StateThreads.push_back(call.m_Thread);
                break;
        }
    }
    ClearRawCalls();
    return texts;
}

std::vector<DWORD> StateThreads() { return g_StateThreads; }

void ResetPlatform() {
    ResetInjections();
    ClearRawCalls();
    g_Requests.clear();
    g_StateThreads.clear();
}

void KeepAwakeFixture::SetUp() { ResetPlatform(); }

void KeepAwakeFixture::TearDown() {
    ResetPlatform();
    EXPECT_EQ(OpenRequests(), 0u) << "a power request was left open";
    EXPECT_EQ(HeldState(), 0u) << "an execution state was left held";
    EXPECT_EQ(KeeperThreads(), 0u) << "the keeper outlived the last request";
}

}  // namespace KeepAwakeTest
