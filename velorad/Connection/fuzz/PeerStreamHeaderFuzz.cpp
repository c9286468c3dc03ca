// The stream header at the front of a proxied stream from the wrist device: the reader answers
// wait, bad or the header's length, never more than it was given, and a URL it reads writes back
// to the same header bytes.
#include "FuzzSupport.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::span<const uint8_t> buffer(data, size);
    std::optional<std::string> url;
    const long used = VLDPeerStreamReadHeader(buffer, &url);
    if (used < -1 || used > long(size)) kestros::fuzz::fail("the header length is outside the buffer");
    if (used > 0 && used < 4) kestros::fuzz::fail("a header shorter than its fixed part");
    if (used <= 0 && url) kestros::fuzz::fail("a URL without a complete header");
    if (url) {
        auto header = VLDPeerStreamCreateHeaderData(*url);
        if (!header || header->size() != size_t(used) || !std::equal(header->begin(), header->end(), data))
            kestros::fuzz::fail("a URL read does not write back to its header");
    }
    return 0;
}
