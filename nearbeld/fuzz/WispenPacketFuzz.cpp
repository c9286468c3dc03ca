// A direct-link entry comes from any nearby device. Whatever it holds must hash without a crash or
// a read past its end, and the hash must come from the bytes received.
#include <algorithm>

#include "FuzzSupport.h"
#include "nearbeld/NBLWispen.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // Copied to its exact size, so a read past the end is caught.
    std::vector<uint8_t> packet(data, data + size);
    auto hash = NBLWispen::hashForPacket(packet);
    if (packet.size() < kWispenShortEntryLength) {
        if (hash) fuzz::fail("a packet shorter than a short entry was hashed");
        return 0;
    }
    if (!hash) fuzz::fail("a long enough packet gave no hash");
    if (packet.size() >= kWispenFullEntryLength) {
        if (!std::equal(hash->begin(), hash->end(), packet.begin() + 12)) fuzz::fail("full hash differs from the packet");
    } else if ((*hash)[0] != 0x01 || (*hash)[9] != 0x00 ||
               !std::equal(hash->begin() + 1, hash->end() - 1, packet.begin() + kWispenEntryHeaderLength)) {
        fuzz::fail("short hash differs from the packet");
    }
    // The payload side: any identifier either fits its form or is refused.
    for (bool shortForm : {false, true}) {
        auto payload = NBLWispen::payloadForAppId(packet, shortForm);
        const bool fits = size >= kWispenMinAppIdLength && size <= kWispenMaxAppIdLength;
        if (payload.has_value() != fits) fuzz::fail("identifier length decided wrongly");
        if (payload && payload->size() != (shortForm ? kWispenShortPayloadLength : kWispenFullPayloadLength))
            fuzz::fail("payload of the wrong length");
    }
    return 0;
}
