// SPDX-License-Identifier: MIT
// Writes a trace line at each level from 1 to 5, then sets OSPM_TRACE_LEVEL
// to AFTER and writes one more line at level 1: the stand-in reads the
// variable once, so that change must not count. "probe finished" ends it.
//
//   ospm_trace_level_probe AFTER
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <TraceSrv.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ospm_trace_level_probe AFTER\n");
        return 2;
    }
    for (int level = 1; level <= 5; ++level) {
        const std::string text = "level " + std::to_string(level);
        TraceSrv_Trace(level, "probe", text.c_str());
    }
#if defined(_WIN32)
    SetEnvironmentVariableA("OSPM_TRACE_LEVEL", argv[1]);
#else
    setenv("OSPM_TRACE_LEVEL", argv[1], 1);
#endif
    TraceSrv_Trace(1, "probe", "after the change");
    std::fprintf(stderr, "probe finished\n");
    return 0;
}
