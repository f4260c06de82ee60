// SPDX-License-Identifier: MIT
#include "TraceSrv.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// OSPM_TRACE_LEVEL as a number; unset, empty or not a number gives INT_MAX
// (every line), 0 or less none.
int TraceSrv_ParseLevel(const char* text) {
    if (text == nullptr || *text == '\0') return INT_MAX;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return INT_MAX;
    if (value < 0) return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Read once, at the first line: a trace in the middle of a run must not
// change its mind.
int TraceSrv_MaxLevel() {
    static const int s_MaxLevel = [] {
#if defined(_WIN32)
        char text[32];
        const DWORD length = GetEnvironmentVariableA("OSPM_TRACE_LEVEL", text, sizeof text);
        return TraceSrv_ParseLevel(length > 0 && length < sizeof text ? text : nullptr);
#else
        return TraceSrv_ParseLevel(std::getenv("OSPM_TRACE_LEVEL"));
#endif
    }();
    return s_MaxLevel;
}

}  // namespace

int TraceSrv_Trace(int level, const char* module, const char* text) {
    const int maxLevel = TraceSrv_MaxLevel();
    if (maxLevel <= 0 || level > maxLevel) return 0;
    std::string line = "[";
    line += module != nullptr ? module : "(null)";
    line += "] L";
    line += std::to_string(level);
    line += ' ';
    line += text != nullptr ? text : "(null)";
    line += '\n';
    // One write per line, so that lines from several threads do not mix.
    const bool written = std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
#if defined(_WIN32)
    OutputDebugStringA(line.c_str());
#endif
    return written ? 0 : -1;
}
