/* SPDX-License-Identifier: MIT */
// Bytes live on the heap through operator new, for the memory benchmarks.
#ifndef ALLOCATIONCOUNTER_H
#define ALLOCATIONCOUNTER_H

#include <cstddef>

std::size_t BenchAllocation_LiveBytes();

#endif
