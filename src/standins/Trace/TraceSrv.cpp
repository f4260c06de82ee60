#include "TraceSrv.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

int TraceSrv_Trace(int level, const char* module, const char* text) {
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
