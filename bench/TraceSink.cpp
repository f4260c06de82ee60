// SPDX-License-Identifier: MIT
// The benchmarks measure the library, not a trace service writing to a
// terminal: traces go nowhere.
#include <TraceSrv.h>

int TraceSrv_Trace(int, const char*, const char*) { return 0; }
