// A transfer value comes from the peer on the other end of the link. Whatever it holds must
// decode without a crash, and a data chunk encoded for the air must decode back to itself.
#include "FuzzSupport.h"
#include "nearbeld/NBLTransfer.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::vector<uint8_t> value(data, data + size);
    for (bool scanner : {true, false}) {
        auto decoded = NBLTransferDecodeValue(value, scanner);
        if (decoded.kind == NBLTransferValue::Kind::InvalidConnection && !scanner)
            fuzz::fail("the advertiser took a marker only the scanner knows");
        auto back = NBLTransferDecodeValue(NBLTransferEncodeChunk(value), scanner);
        if (back.kind != NBLTransferValue::Kind::Data || back.data != value)
            fuzz::fail("an encoded chunk did not decode to itself");
    }
    return 0;
}
