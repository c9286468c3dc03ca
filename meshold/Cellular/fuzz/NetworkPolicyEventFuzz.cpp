// Kernel network-policy events as the event socket delivers them: anything but a well-formed
// interface-denied event is dropped, and the handler never reads past what was received.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    // An exact-size copy, so that the sanitizer sees any read past the received bytes.
    std::vector<uint8_t> bytes(data, data + size);
    auto event = NETNetworkPolicyEvent::from(bytes.data(), bytes.size());
    if (event) {
        uint32_t total = 0;
        std::memcpy(&total, bytes.data(), 4);
        if (size < 56 || total < 56 || total > size) kestros::fuzz::fail("accepted an event of the wrong size");
    }
    NETCellularPolicyObserver::handleKernelEvent(bytes.size(), bytes.data());
    return 0;
}
