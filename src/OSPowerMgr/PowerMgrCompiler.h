/* SPDX-License-Identifier: MIT */
// What must be spelled differently per compiler, in one place. Library-private.
#ifndef POWERMGRCOMPILER_H
#define POWERMGRCOMPILER_H

// OSPM_NOINLINE keeps a function out of line, with its own signature, so that
// a rarely taken path does not burden its caller's common path with a stack
// frame or with moving arguments about.
#if defined(_MSC_VER)
#define OSPM_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#if defined(__clang__)
#define OSPM_NOINLINE __attribute__((noinline))
#else
// GCC would otherwise call a clone with the caller's constants folded in,
// whose shifted arguments cost the caller register moves.
#define OSPM_NOINLINE __attribute__((noinline, noclone))
#endif
#else
#define OSPM_NOINLINE
#endif

#endif
