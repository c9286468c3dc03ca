// What a server sends after its response header, as the daemon reads it: the ACE header, then
// items through the decompressor the header names. Every parsed object encodes again.
#include <span>

#include "FuzzSupport.h"
#include "kestros/af/AFAceSerialization.h"

using namespace kestros;
using namespace kestros::af;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    std::span<const uint8_t> in(data, size);
    size_t used = 0;
    auto type = AFAceSerialization::tryParsingAceHeaderData(in, &used);
    if (!type) return 0;
    auto decompressor = AFDecompressorForCompressionType(*type);
    // Two reads, split in the middle, as the stream may deliver them.
    std::span<const uint8_t> rest = in.subspan(used);
    Bytes pending;
    for (auto part : {rest.first(rest.size() / 2), rest.subspan(rest.size() / 2)}) {
        auto plain = decompressor->decompressedDataForData(part);
        if (!plain) return 0;
        pending.insert(pending.end(), plain->begin(), plain->end());
        std::span<const uint8_t> items(pending);
        for (;;) {
            size_t n = 0;
            auto item = AFAceSerialization::tryParsingPacketData(items, &n);
            if (!item) break;
            if (n == 0 || n > items.size()) fuzz::fail("a parsed item took", std::to_string(n));
            if (item->object && !AFAceSerialization::serializedObjectData(*item->object))
                fuzz::fail("a parsed object does not encode", "");
            items = items.subspan(n);
        }
        pending = Bytes(items.begin(), items.end());
    }
    return 0;
}
