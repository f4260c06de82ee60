// Distinct callbacks for the benchmarks: the list stores a callback once, so
// N registrations need N different functions.
#ifndef BENCHCALLBACKS_H
#define BENCHCALLBACKS_H

#include <cstddef>

#include <OSPowerMgrTypes.h>

const std::size_t kBenchCallbackCount = 1001;

// kBenchCallbackCount different functions that each touch their arguments.
const OS_POWERMMGR_CALLBACK* BenchCallbacks();

#endif
