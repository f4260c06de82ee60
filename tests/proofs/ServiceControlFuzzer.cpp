// SPDX-License-Identifier: MIT
// libFuzzer target: any byte string decodes into a service's controls handed
// to OSPM_ServiceControl, as a HandlerEx would, with every kind subscribed
// on the library's thread for the input. Each control's eventData is NULL or
// a heap block of exactly the size the input gives it (a
// POWERBROADCAST_SETTING of any DataLength within its bytes, a
// WTSSESSION_NOTIFICATION of any cbSize), freed right after the call, so
// AddressSanitizer sees any read past what the system would have handed
// over, or any use after the call returned.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <OSPowerMgrC.h>

#include "OSPowerMgrPlatform.h"

namespace {

const GUID kKnownSettings[] = {
    {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}},  // power source
    {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}},  // battery
    {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}},  // display
};

const unsigned long kControls[] = {SERVICE_CONTROL_POWEREVENT, SERVICE_CONTROL_SESSIONCHANGE,
                                   SERVICE_CONTROL_PRESHUTDOWN, SERVICE_CONTROL_SHUTDOWN,
                                   SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE};

const unsigned long kEventTypes[] = {PBT_APMQUERYSUSPEND,    PBT_APMSUSPEND,
                                     PBT_APMRESUMECRITICAL,  PBT_APMRESUMESUSPEND,
                                     PBT_APMRESUMEAUTOMATIC, PBT_APMPOWERSTATUSCHANGE,
                                     PBT_POWERSETTINGCHANGE, WTS_SESSION_LOGON,
                                     WTS_SESSION_LOCK,       WTS_SESSION_UNLOCK};

// The shutdown controls wait for the callbacks: a few per input keep a run
// short.
const int kShutdownsPerInput = 3;

const std::size_t kSettingHeader = offsetof(POWERBROADCAST_SETTING, Data);

void* const kStatusHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5E51));

void Fail(const char* what, unsigned long control, unsigned long eventType, int answer) {
    std::fprintf(stderr, "OSPM_ServiceControl(%lu, 0x%lx): %s (answer %d)\n", control, eventType,
                 what, answer);
    std::abort();
}

// Returns at once: a shutdown control waits for it, and the run must not.
void OSPM_CALL Hear(unsigned int kind, unsigned long, void*) {
    if (kind < OSPM_EVENT_SUSPEND || kind > OSPM_EVENT_SESSION_END) {
        std::fprintf(stderr, "a callback heard kind %u\n", kind);
        std::abort();
    }
}

// Reads the input front to back; past its end every read gives zeros.
class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool AtEnd() const { return m_Used >= m_Size; }
    std::size_t Left() const { return m_Size - m_Used; }
    std::uint8_t Byte() { return AtEnd() ? 0 : m_Data[m_Used++]; }
    unsigned long Word() {
        unsigned long word = 0;
        for (int i = 0; i < 4; ++i) word |= static_cast<unsigned long>(Byte()) << (8 * i);
        return word;
    }
    void Bytes(unsigned char* to, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) to[i] = Byte();
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Used = 0;
};

// A POWERBROADCAST_SETTING in a block of exactly the header and the data
// bytes the input gives (`size`), whose DataLength stays within them.
std::uint8_t* MakeSetting(CReader& in, std::size_t& size) {
    const std::uint8_t guidChoice = in.Byte();
    std::size_t dataBytes = in.Byte() % 16;
    if (dataBytes > in.Left()) dataBytes = in.Left();
    const DWORD length = static_cast<DWORD>(in.Byte() % (dataBytes + 1));
    std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(kSettingHeader + dataBytes));
    if (block == nullptr) std::abort();
    GUID guid = {};
    const std::size_t known = sizeof kKnownSettings / sizeof kKnownSettings[0];
    if (guidChoice < known) {
        guid = kKnownSettings[guidChoice];
    } else {
        in.Bytes(reinterpret_cast<unsigned char*>(&guid), sizeof guid);
    }
    std::memcpy(block + offsetof(POWERBROADCAST_SETTING, PowerSetting), &guid, sizeof guid);
    std::memcpy(block + offsetof(POWERBROADCAST_SETTING, DataLength), &length, sizeof length);
    in.Bytes(block + kSettingHeader, dataBytes);
    size = kSettingHeader + dataBytes;
    return block;
}

// A WTSSESSION_NOTIFICATION whose cbSize says anything, in a block of its
// size or a few bytes more.
std::uint8_t* MakeSession(CReader& in, std::size_t& size) {
    size = sizeof(WTSSESSION_NOTIFICATION) + in.Byte() % 4;
    std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(size));
    if (block == nullptr) std::abort();
    in.Bytes(block, size);
    return block;
}

bool IsShutdown(unsigned long control) {
    return control == SERVICE_CONTROL_PRESHUTDOWN || control == SERVICE_CONTROL_SHUTDOWN;
}

bool IsPlainPowerEvent(unsigned long eventType) {
    return eventType == PBT_APMSUSPEND || eventType == PBT_APMRESUMECRITICAL ||
           eventType == PBT_APMRESUMESUSPEND || eventType == PBT_APMRESUMEAUTOMATIC ||
           eventType == PBT_APMPOWERSTATUSCHANGE;
}

// The answers the C interface's header promises: 1 for the shutdown
// controls and the plain power events, 0 for a control it does not know.
void CheckAnswer(unsigned long control, unsigned long eventType, int answer) {
    if (answer != 0 && answer != 1) Fail("answer is neither 0 nor 1", control, eventType, answer);
    if (IsShutdown(control) && answer != 1) Fail("a shutdown control refused", control, eventType, answer);
    if (control == SERVICE_CONTROL_POWEREVENT && IsPlainPowerEvent(eventType) && answer != 1) {
        Fail("a power event refused", control, eventType, answer);
    }
    const bool known = IsShutdown(control) || control == SERVICE_CONTROL_POWEREVENT ||
                       control == SERVICE_CONTROL_SESSIONCHANGE;
    if (!known && answer != 0) Fail("an unknown control taken", control, eventType, answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One subscription per input, withdrawn at its end: the library's thread
    // ends with it, so no input leaves a thread behind (the host layer's
    // thread state goes at exit while that thread would still wait), and
    // each input's first shutdown control is heard again.
    OSPM_Subscription* const subscription =
        OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD, Hear, nullptr);
    if (subscription == nullptr) {
        std::fprintf(stderr, "OSPM_Subscribe refused the library-thread subscription\n");
        std::abort();
    }
    CReader in(data, size);
    const bool attach = (in.Byte() & 1) != 0;
    if (attach && OSPM_ServiceAttach(kStatusHandle) != 1) {
        std::fprintf(stderr, "OSPM_ServiceAttach refused the status handle\n");
        std::abort();
    }
    int shutdowns = 0;
    while (!in.AtEnd()) {
        const std::uint8_t controlChoice = in.Byte();
        const std::size_t controlCount = sizeof kControls / sizeof kControls[0];
        unsigned long control =
            controlChoice < controlCount * 32 ? kControls[controlChoice % controlCount] : in.Word();
        if (IsShutdown(control) && ++shutdowns > kShutdownsPerInput) control = SERVICE_CONTROL_STOP;
        const std::uint8_t typeChoice = in.Byte();
        const std::size_t typeCount = sizeof kEventTypes / sizeof kEventTypes[0];
        const unsigned long eventType =
            typeChoice < typeCount * 24 ? kEventTypes[typeChoice % typeCount] : in.Word();
        std::uint8_t dataChoice = in.Byte() % 3;
        // The system hands a setting change nothing shorter than a setting's
        // header, whatever its DataLength.
        if (control == SERVICE_CONTROL_POWEREVENT && eventType == PBT_POWERSETTINGCHANGE &&
            dataChoice == 2) {
            dataChoice = 1;
        }
        std::size_t blockSize = 0;
        std::uint8_t* block = dataChoice == 1   ? MakeSetting(in, blockSize)
                              : dataChoice == 2 ? MakeSession(in, blockSize)
                                                : nullptr;
        const int answer = OSPM_ServiceControl(control, eventType, block);
#ifdef OSPM_FUZZ_PLANTED_READ_PAST
        // The twin's planted fault: a read one byte past what the system
        // handed over, which AddressSanitizer must see in a block of exactly
        // that size.
        if (block != nullptr) {
            volatile std::uint8_t past = block[blockSize];
            (void)past;
        }
#endif
        std::free(block);
        CheckAnswer(control, eventType, answer);
    }
    if (attach) OSPM_ServiceDetach();
    OSPM_Unsubscribe(subscription);
    return 0;
}
