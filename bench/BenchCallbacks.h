/* SPDX-License-Identifier: MIT */
// What the benchmarks hand the manager: distinct callbacks (the list stores
// a callback once, so N registrations need N different functions) and hook
// records.
#ifndef BENCHCALLBACKS_H
#define BENCHCALLBACKS_H

#include <cstddef>

#include <OSPowerMgrPlatform.h>
#include <OSPowerMgrTypes.h>

const std::size_t kBenchCallbackCount = 1001;

// kBenchCallbackCount different functions that each touch their arguments.
const OS_POWERMMGR_CALLBACK* BenchCallbacks();

// A record as the exported hook procedure callWndProc takes it.
inline long BenchRecordAddress(CWPSTRUCT& record) {
    return static_cast<long>(reinterpret_cast<LPARAM>(&record));
}

#endif
