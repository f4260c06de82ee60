/* SPDX-License-Identifier: MIT */
// The demo's --keep-awake SECONDS [--display]: holds the machine (and with
// --display the display) awake for that long through the C interface.
#ifndef DEMOKEEPAWAKE_H
#define DEMOKEEPAWAKE_H

// Whether the command line asks for it.
bool DemoKeepAwake_Wanted(int argc, char** argv);
// Runs it; gives the program's exit code: 2, with nothing printed, when
// SECONDS is missing or not a number (the caller prints the usage).
int DemoKeepAwake_Run(int argc, char** argv);

#endif
