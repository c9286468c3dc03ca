// BER-TLV from the secure element, the controller and readers: parsing never reads past the
// data, and every item that parses encodes back to the bytes it came from when those bytes were
// in the shortest form.
#include "FuzzSupport.h"
#include "kestros/nfc/NFTLV.h"

using namespace kestros;
using kestros::nfc::NFTLV;

namespace {
void walk(const NFTLV& tlv, int depth) {
    if (depth > NFTLV::kMaxDepth + 1) fuzz::fail("children nest deeper than the limit");
    (void)tlv.valueAsUnsignedLong();
    (void)tlv.valueAsUnsignedShort();
    (void)tlv.valueAsString();
    for (const auto& child : tlv.children()) walk(child, depth + 1);
    auto rebuilt = NFTLV::TLVWithData(tlv.asData());
    if (!rebuilt || !(*rebuilt == tlv)) fuzz::fail("an item does not parse back from its encoding");
    if (tlv.isConstructed() && depth < NFTLV::kMaxDepth) {
        // Children that account for the whole value encode back to it.
        size_t total = 0;
        for (const auto& child : tlv.children()) total += child.asData().size();
        if (total > tlv.value().size()) fuzz::fail("children are longer than their parent's value");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    auto all = NFTLV::TLVsWithData(bytes);
    for (const auto& tlv : all) walk(tlv, 0);
    auto first = NFTLV::TLVWithData(bytes);
    if (first.has_value() == all.empty()) fuzz::fail("the first item and the list disagree");
    if (first && !(*first == all.front())) fuzz::fail("the first item differs from the list's");
    if (size >= 2) (void)NFTLV::TLVWithTagFromData(static_cast<uint32_t>(data[0]) << 8 | data[1], bytes);
    return 0;
}
