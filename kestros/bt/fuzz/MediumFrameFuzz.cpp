// The frames a station and the radio-medium broker read from each other's socket: every stream
// either yields frames or stops with an error, and each decoded frame encodes back to the same
// bytes.
#include "FuzzSupport.h"
#include "kestros/bt/MediumWire.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    bt::wire::FrameReader reader;
    // Fed in two chunks, as a socket may deliver it.
    size_t cut = size / 3;
    reader.append(data, cut);
    bool appendedRest = false;
    while (true) {
        auto next = reader.next();
        if (!next) {
            if (appendedRest) break;
            reader.append(data + cut, size - cut);
            appendedRest = true;
            continue;
        }
        if (!next->ok()) break;
        auto bytes = bt::wire::encode(next->value());
        if (bytes.size() < 4) fuzz::fail("an encoded frame lacks its length");
        auto again = bt::wire::decodeBody(bytes.data() + 4, bytes.size() - 4);
        if (!again.ok()) fuzz::fail("a decoded frame does not decode after encoding");
        if (bt::wire::encode(again.value()) != bytes) fuzz::fail("a frame changed through encode and decode");
    }
    return 0;
}
