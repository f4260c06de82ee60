/* SPDX-License-Identifier: MIT */
// Keep-awake requests of the C interface (OSPM_KeepAwakeBegin/End live in
// PowerKeepAwake.cpp). Library-private.
#ifndef POWERKEEPAWAKE_H
#define POWERKEEPAWAKE_H

#if defined(_WIN32)
// A dynamic unload (FreeLibrary) with requests outstanding: clears and
// closes the power requests, and ends the keeper thread, whose execution
// state goes with it. Runs under the loader lock, so it waits for no thread;
// no call into the module may follow it.
void PowerKeepAwake_Unload() noexcept;
#endif

#endif
