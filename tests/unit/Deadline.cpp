// SPDX-License-Identifier: MIT
#include "Deadline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace PowerTest {

CDeadline::CDeadline(std::string what, std::chrono::seconds limit) : m_What(std::move(what)) {
    m_Watch = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Closed.wait_for(lock, limit, [this] { return m_Done; })) return;
        ADD_FAILURE() << "not within " << limit.count() << " s: " << m_What;
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    });
}

CDeadline::~CDeadline() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Done = true;
    }
    m_Closed.notify_one();
    m_Watch.join();
}

}  // namespace PowerTest
