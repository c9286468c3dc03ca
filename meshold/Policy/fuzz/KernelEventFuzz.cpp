// Kernel agent and policy event messages of any bytes and length: read or dropped, never a read
// past what arrived, and an accepted agent event is one of at least 40 bytes.
#include "FuzzSupport.h"
#include "meshold/Policy/NETKernelEventFilters.h"

#include <vector>

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // A copy of exactly the bytes that arrived, so that a read beyond them is caught.
    std::vector<uint8_t> message(data, data + size);
    uint32_t code = 0;
    uint8_t agent[16];
    if (net_agent_event_parse(message.size(), message.data(), &code, agent) && message.size() < 40)
        fuzz::fail("an agent event shorter than its data");
    if (net_policy_event_is_change(message.size(), message.data()) && message.size() < 28)
        fuzz::fail("a policy event shorter than its header");
    return 0;
}
