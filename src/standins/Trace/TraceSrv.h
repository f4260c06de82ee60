/* SPDX-License-Identifier: MIT */
// Trace service: one line per call, "[<module>] L<level> <text>".
#ifndef TRACESRV_H
#define TRACESRV_H

#if defined(_WIN32) && defined(TRACE_STATIC)
#define TRACE_API
#elif defined(_WIN32) && defined(TRACE_BUILDING)
#define TRACE_API __declspec(dllexport)
#elif defined(_WIN32)
#define TRACE_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define TRACE_API __attribute__((visibility("default")))
#else
#define TRACE_API
#endif

// Gives 0 when the line was written or left out; callers may ignore it.
// OSPM_TRACE_LEVEL (read once, at the first call) sets the highest level
// written: 0 writes nothing; unset, every line.
TRACE_API int TraceSrv_Trace(int level, const char* module, const char* text);

#endif
