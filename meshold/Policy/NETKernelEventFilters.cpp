#include "meshold/Policy/NETKernelEventFilters.h"

#include <cstring>

namespace {

constexpr size_t kHeaderSize = 24;
constexpr uint32_t kVendorPlatform = 1;
constexpr uint32_t kClassNetwork = 1;

uint32_t word(const uint8_t* message, size_t index) {
    const uint8_t* p = message + index * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header's checks common to both: enough bytes, the platform's network class, the subclass,
// and a total size that fits what arrived and is at least minimum.
bool headerMatches(size_t length, const uint8_t* message, uint32_t subclass, uint32_t minimum) {
    if (length < kHeaderSize || !message) return false;
    const uint32_t total = word(message, 0);
    return word(message, 1) == kVendorPlatform && word(message, 2) == kClassNetwork && word(message, 3) == subclass &&
           total <= length && total >= minimum;
}

}  // namespace

bool net_agent_event_parse(size_t length, const uint8_t* message, uint32_t* code, uint8_t agent[16]) {
    if (!headerMatches(length, message, kNETKernelEventSubclassNetworkAgent, 40)) return false;
    if (code) *code = word(message, 5);
    if (agent) std::memcpy(agent, message + kHeaderSize, 16);
    return true;
}

bool net_policy_event_is_change(size_t length, const uint8_t* message) {
    return headerMatches(length, message, kNETKernelEventSubclassNetworkPolicy, 28) && word(message, 5) == 1;
}
