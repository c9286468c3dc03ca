// Session envelopes come from other devices: any bytes decode to an id and data or are refused,
// and what decodes encodes again to bytes that decode the same.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "kestros/lks/ProtobufCodec.h"
#include "kestros/lks/Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::plist::Bytes bytes(data, data + size);
    std::string id;
    kestros::plist::Bytes payload;
    if (kestros::lks::decodeSessionEnvelope(bytes, &id, &payload)) {
        std::string id2;
        kestros::plist::Bytes payload2;
        if (!kestros::lks::decodeSessionEnvelope(kestros::lks::encodeSessionEnvelope(id, payload), &id2, &payload2) ||
            id2 != id || payload2 != payload)
            kestros::fuzz::fail("session envelope does not read back");
    }
    // The reader alone: every key and value, skipping what it does not know.
    kestros::pb::Reader r(bytes);
    while (r.hasMoreData() && !r.hasError()) {
        uint32_t f;
        uint8_t w;
        if (!r.readKey(f, w) || !r.skip(f, w)) break;
    }
    return 0;
}
