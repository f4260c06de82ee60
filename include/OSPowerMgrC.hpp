// SPDX-License-Identifier: MIT
// C++11 owners for the C interface (OSPowerMgrC.h). Header-only: nothing C++
// crosses the library's boundary, so any C++ compiler can use them with any
// build of the library.
#ifndef OSPOWERMGRC_HPP
#define OSPOWERMGRC_HPP

#include <memory>
#include <type_traits>
#include <utility>

// next(timeout) giving std::optional needs C++17; every standard has
// next(event, timeout) giving bool.
#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define OSPM_HPP_OPTIONAL 1
#include <optional>
#endif

#include "OSPowerMgrC.h"

namespace ospm {

// A subscription that ends with its owner. The callable (taking
// (unsigned int kind, unsigned long value)) lives on the heap and its
// address is the subscription's context, so moving the owner never moves it.
class Subscription {
public:
    Subscription() noexcept : m_Handle(nullptr) {}

    template <typename Callable>
    Subscription(unsigned int events, Callable callable) : m_Handle(nullptr) {
        typedef Holder<typename std::decay<Callable>::type> HolderType;
        std::unique_ptr<HolderBase> holder(new HolderType(std::move(callable)));
        m_Handle = OSPM_Subscribe(events, &Subscription::Deliver, holder.get());
        if (m_Handle != nullptr) m_Holder = std::move(holder);
    }

    ~Subscription() { Reset(); }

    Subscription(Subscription&& other) noexcept
        : m_Handle(other.m_Handle), m_Holder(std::move(other.m_Holder)) {
        other.m_Handle = nullptr;
    }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Reset();
            m_Handle = other.m_Handle;
            m_Holder = std::move(other.m_Holder);
            other.m_Handle = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Ends the subscription now; the callable goes once no call can reach it.
    void Reset() noexcept {
        if (m_Handle != nullptr) OSPM_Unsubscribe(m_Handle);
        m_Handle = nullptr;
        m_Holder.reset();
    }

    explicit operator bool() const noexcept { return m_Handle != nullptr; }

private:
    struct HolderBase {
        virtual ~HolderBase() {}
        virtual void Call(unsigned int kind, unsigned long value) = 0;
    };
    template <typename Callable>
    struct Holder : HolderBase {
        explicit Holder(Callable&& callable) : m_Callable(std::move(callable)) {}
        void Call(unsigned int kind, unsigned long value) override { m_Callable(kind, value); }
        Callable m_Callable;
    };

    static void OSPM_CALL Deliver(unsigned int kind, unsigned long value, void* context) {
        // No exception may unwind into the library's C frames.
        try {
            static_cast<HolderBase*>(context)->Call(kind, value);
        } catch (...) {
        }
    }

    OSPM_Subscription* m_Handle;
    std::unique_ptr<HolderBase> m_Holder;
};

inline bool GetPowerStatus(OSPM_PowerStatus& status) { return OSPM_GetPowerStatus(&status) != 0; }

// Plays one event to this process's subscriptions (OSPM_SimulateEvent): true
// when it is on its way, false (with the thread's last error) for a kind or
// value the system never gives, or when it cannot be delivered.
inline bool simulate(unsigned int kind, unsigned long value) noexcept {
    return OSPM_SimulateEvent(kind, value) != 0;
}

// A keep-awake request that ends with its owner.
class KeepAwake {
public:
    KeepAwake() noexcept : m_Request(nullptr) {}
    KeepAwake(unsigned int what, const wchar_t* reason) noexcept
        : m_Request(OSPM_KeepAwakeBegin(what, reason)) {}
    ~KeepAwake() { Reset(); }

    KeepAwake(KeepAwake&& other) noexcept : m_Request(other.m_Request) {
        other.m_Request = nullptr;
    }
    KeepAwake& operator=(KeepAwake&& other) noexcept {
        if (this != &other) {
            Reset();
            m_Request = other.m_Request;
            other.m_Request = nullptr;
        }
        return *this;
    }
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Ends the request now.
    void Reset() noexcept {
        if (m_Request != nullptr) OSPM_KeepAwakeEnd(m_Request);
        m_Request = nullptr;
    }

    explicit operator bool() const noexcept { return m_Request != nullptr; }

private:
    OSPM_KeepAwake* m_Request;
};

// An event queue that closes with its owner (OSPM_QueueOpen). Movable; the
// queue's wait handle stays the queue's.
class Queue {
public:
    Queue() noexcept : m_Queue(nullptr) {}
    explicit Queue(unsigned int events) noexcept : m_Queue(OSPM_QueueOpen(events)) {}
    ~Queue() { close(); }

    Queue(Queue&& other) noexcept : m_Queue(other.m_Queue) { other.m_Queue = nullptr; }
    Queue& operator=(Queue&& other) noexcept {
        if (this != &other) {
            close();
            m_Queue = other.m_Queue;
            other.m_Queue = nullptr;
        }
        return *this;
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // The oldest event into `event`: true; false on time-out or once closed.
    bool next(OSPM_Event& event, unsigned int timeoutMs = OSPM_WAIT_FOREVER) noexcept {
        return OSPM_QueueNext(m_Queue, &event, timeoutMs) != 0;
    }
#if defined(OSPM_HPP_OPTIONAL)
    std::optional<OSPM_Event> next(unsigned int timeoutMs = OSPM_WAIT_FOREVER) noexcept {
        OSPM_Event event;
        if (OSPM_QueueNext(m_Queue, &event, timeoutMs) == 0) return std::nullopt;
        return event;
    }
#endif

    // The Win32 event handle, signalled while an event waits; null when closed.
    void* waitHandle() const noexcept { return OSPM_QueueWaitHandle(m_Queue); }

    // Closes the queue now; a thread waiting in next() on it returns.
    void close() noexcept {
        if (m_Queue != nullptr) OSPM_QueueClose(m_Queue);
        m_Queue = nullptr;
    }

    explicit operator bool() const noexcept { return m_Queue != nullptr; }
    OSPM_Queue* get() const noexcept { return m_Queue; }

private:
    OSPM_Queue* m_Queue;
};

}  // namespace ospm

#endif
