// SPDX-License-Identifier: MIT
// Records what the library traces, in place of the Trace library.
#include <TraceSrv.h>

#include <mutex>
#include <stdexcept>

#include "TestDoubles.h"

namespace {
std::mutex g_Mutex;
std::vector<TestDoubles::STraceLine> g_Lines;
bool g_Throw = false;
std::string g_ThrowText;
}  // namespace

int TraceSrv_Trace(int level, const char* module, const char* text) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    const std::string line = text != nullptr ? text : "";
    if (g_Throw && (g_ThrowText.empty() || g_ThrowText == line)) {
        throw std::runtime_error("trace service failed");
    }
    g_Lines.push_back({level, module != nullptr ? module : "", line});
    return 0;
}

namespace TestDoubles {

std::vector<STraceLine> TakeTraces() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<STraceLine> lines;
    lines.swap(g_Lines);
    return lines;
}

std::vector<std::string> TakeTraceTexts() {
    std::vector<std::string> texts;
    for (const auto& line : TakeTraces()) texts.push_back(line.m_Text);
    return texts;
}

void ThrowOnTrace(const char* text) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Throw = text != nullptr;
    g_ThrowText = text != nullptr ? text : "";
}

}  // namespace TestDoubles
