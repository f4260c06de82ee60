// SPDX-License-Identifier: MIT
// C++11 owners for the C interface (OSPowerMgrC.h). Header-only: nothing C++
// crosses the library's boundary, so any C++ compiler can use them with any
// build of the library.
#ifndef OSPOWERMGRC_HPP
#define OSPOWERMGRC_HPP

#include <memory>
#include <type_traits>
#include <utility>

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

}  // namespace ospm

#endif
