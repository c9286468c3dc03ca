// Payload packets come from any nearby device that answers a fetch. Whatever they hold must
// decode without a crash or a hang, within the decompression limit; a packet that decodes must
// encode to bytes that decode to the same packet again.
#include "FuzzSupport.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"

using namespace kestros;
using namespace trailmand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto packet = DedoZeduzedeToBTLEPayload::decode(std::span(data, size));
    if (!packet) {
        if (packet.error().domain() != kTRKPayloadPacketErrorDomain) fuzz::fail("failure of another domain");
        return 0;
    }
    (void)(*packet)->description();
    if (auto user = (*packet)->userInfoPayload(); user && user->size() > kTRKMaximumDecompressedPayloadSize)
        fuzz::fail("user info above the decompression limit");
    Bytes once = (*packet)->encodeAsData();
    auto again = DedoZeduzedeToBTLEPayload::decode(once);
    if (!again) fuzz::fail("own encoding does not decode", again.error().description());
    if ((*again)->encodeAsData() != once) fuzz::fail("round trip changed the packet");
    if (auto e = (*packet)->error()) {
        auto e2 = (*again)->error();
        if (!e2 || e2->domain() != e->domain() || e2->code() != e->code()) fuzz::fail("error changed in a round trip");
    }
    return 0;
}
