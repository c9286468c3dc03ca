// A baseband message as it comes off the modem endpoint: header, then a TLV run. Whatever
// parses must encode back to the same bytes.
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/qmi/Tlv.h"

using namespace kestros::qmi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::span<const uint8_t> in(data, size);
    auto m = parseMessage(in);
    if (m.ok()) {
        Bytes back = encodeMessage(*m);
        if (back.size() != size || !std::equal(back.begin(), back.end(), data)) abort();
        for (const auto& t : m->tlvs) {
            (void)readUint32(t);
            (void)readUint16(t, 1);
        }
    }
    auto body = parseTlvs(in);
    if (body.ok() && encodeTlvs(*body) != Bytes(data, data + size)) abort();
    return 0;
}
