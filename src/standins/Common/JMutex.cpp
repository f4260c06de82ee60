// SPDX-License-Identifier: MIT
#include "JMutex.h"

#include <mutex>

JMutex::JMutex() : m_Handle(new std::mutex), m_Initialised(false) {}

JMutex::~JMutex() { delete static_cast<std::mutex*>(m_Handle); }

int JMutex::Init() {
    if (m_Initialised) return -1;
    m_Initialised = true;
    return 0;
}

int JMutex::Lock() {
    static_cast<std::mutex*>(m_Handle)->lock();
    return 0;
}

int JMutex::Unlock() {
    static_cast<std::mutex*>(m_Handle)->unlock();
    return 0;
}
