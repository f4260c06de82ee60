/* SPDX-License-Identifier: MIT */
// Test doubles for the outside components (TraceSrv_Trace, JMutex) and a
// switch that makes operator new fail, for tests linked with the library's
// objects in place of the shipped stand-ins.
#ifndef TESTDOUBLES_H
#define TESTDOUBLES_H

#include <string>
#include <vector>

namespace TestDoubles {

struct STraceLine {
    int m_Level;
    std::string m_Module;
    std::string m_Text;
    bool operator==(const STraceLine& other) const {
        return m_Level == other.m_Level && m_Module == other.m_Module && m_Text == other.m_Text;
    }
};

// Every trace line since the last call, in order; clears the record.
std::vector<STraceLine> TakeTraces();
// Just the texts of TakeTraces().
std::vector<std::string> TakeTraceTexts();
// TraceSrv_Trace throws std::runtime_error for this text ("" for every text)
// instead of recording it; null stops that.
void ThrowOnTrace(const char* text);

// JMutex: the constructor or Init throws while set.
void ThrowInMutexConstructor(bool on);
void ThrowInMutexInit(bool on);
// Locks taken and not yet released, over all JMutex objects.
int MutexLocksHeld();
// JMutex::Lock calls so far, over all JMutex objects.
long MutexLockCalls();
// Times a thread locked a JMutex it already held (a real one would hang).
int MutexSelfLocks();
// JMutex objects alive.
int MutexesAlive();

// The next `count` allocations through operator new fail with bad_alloc
// after `skip` successful ones.
void FailAllocations(int skip, int count);
// Allocations through operator new so far.
long Allocations();

}  // namespace TestDoubles

#endif
