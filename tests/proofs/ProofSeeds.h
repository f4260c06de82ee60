// SPDX-License-Identifier: MIT
// What the random model tests share: numbers from the environment, and a
// seed of its own for every sequence of a run.
#ifndef PROOFSEEDS_H
#define PROOFSEEDS_H

#include <cstdint>
#include <cstdlib>

// The number in environment variable `name`, or `fallback` when unset.
inline std::uint64_t ProofEnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 0);
}

// Sequence i of a master seed gets a seed of its own (splitmix64), so that
// one sequence can be replayed alone.
inline std::uint64_t ProofSequenceSeed(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

#endif
