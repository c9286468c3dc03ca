#pragma once

// Kernel trace points at three moments of call handling, for performance measurement; on only
// when the framework default "shouldTraceSignposts" is set (read once per process).

#include <cstdint>

class RWDSignposts {
public:
    enum Code : uint32_t {
        kCellularCallStatusReceived = 1,
        kInternetChatStateChanged = 2,
        kUpdatingClientsWithCall = 3,
    };
    static constexpr uint32_t kDebugIdentifierBase = 0x2B170000;

    static bool shouldTraceSingposts();
    static void trace(uint32_t code);
    // The event identifier of a code: the low 14 bits above the two function-qualifier bits.
    static constexpr uint32_t debugIdentifierForCode(uint32_t code) { return kDebugIdentifierBase + ((code & 0x3FFF) << 2); }
    static void resetForTests();
};
