/* SPDX-License-Identifier: MIT */
// JMutex: a plain (non-recursive) mutual-exclusion lock.
#ifndef JMUTEX_H
#define JMUTEX_H

#if defined(_WIN32) && defined(COMMON_STATIC)
#define COMMON_API
#elif defined(_WIN32) && defined(COMMON_BUILDING)
#define COMMON_API __declspec(dllexport)
#elif defined(_WIN32)
#define COMMON_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define COMMON_API __attribute__((visibility("default")))
#else
#define COMMON_API
#endif

class COMMON_API JMutex {
public:
    // Allocates the lock; throws std::bad_alloc when memory is exhausted.
    JMutex();
    ~JMutex();
    JMutex(const JMutex&) = delete;
    JMutex& operator=(const JMutex&) = delete;

    // Each gives 0 on success and -1 otherwise.
    int Init();
    int Lock();    // waits until the calling thread holds the lock
    int Unlock();  // only the holder may unlock

private:
    void* m_Handle;
    bool m_Initialised;
};

#endif
