// SPDX-License-Identifier: MIT
// A program the example drivers start from their own folder, its output and
// errors through a pipe that they copy to their own output line by line, so
// that a test reads both in order.
#ifndef CHILDPROGRAM_H
#define CHILDPROGRAM_H

#include <windows.h>

const DWORD kChildPatienceMs = 60000;  // a fresh Wine prefix starts slowly

class CChildProgram {
public:
    CChildProgram() = default;
    ~CChildProgram();
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    // Starts `program` (a file in this one's folder); its input is a pipe
    // for WriteInput when `pipeInput`, else this one's input. False, told on
    // stderr, when it could not be started.
    bool Start(const char* program, bool pipeInput);
    // Copies the program's output up to and including its next line; false
    // at its end.
    bool CopyLine();
    void WriteInput(const char* text);
    // The program's top-level window of `windowClass` and `title` (either
    // may be null for any), waited for up to kChildPatienceMs; null if none.
    HWND TopLevelWindow(const char* windowClass, const char* title) const;
    // Waits up to kChildPatienceMs for the program to end after `awaited`
    // (bounded: a program that does not end fails here, not at the test's
    // timeout), ends it otherwise, and copies the rest of its output. Gives
    // the driver's exit code: 2 when the program had to be ended, else
    // `verdict` when not 0, else the program's own (told on the output).
    int Finish(int verdict, const char* awaited);

private:
    PROCESS_INFORMATION m_Process = {};
    HANDLE m_Output = nullptr;  // our end of its output and errors
    HANDLE m_Input = nullptr;   // our end of its input, when piped
};

#endif
