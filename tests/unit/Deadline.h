/* SPDX-License-Identifier: MIT */
// A bound for a wait that would otherwise hang until ctest's timeout and
// say nothing: a scope that must close in time. When it has not, the test
// fails naming what did not happen, and the process ends (the thread stuck
// in the wait can be neither joined nor left running into the next test).
#ifndef DEADLINE_H
#define DEADLINE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace PowerTest {

class CDeadline {
public:
    // `what`: what closing the scope means, "the withdrawal returned".
    explicit CDeadline(std::string what, std::chrono::seconds limit = std::chrono::seconds(60));
    ~CDeadline();
    CDeadline(const CDeadline&) = delete;
    CDeadline& operator=(const CDeadline&) = delete;

private:
    std::string m_What;
    std::mutex m_Mutex;
    std::condition_variable m_Closed;
    bool m_Done = false;
    std::thread m_Watch;
};

}  // namespace PowerTest

#endif
