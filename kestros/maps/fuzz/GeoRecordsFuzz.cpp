// Stored geo records come from other devices and from cache files: any bytes decode or are
// refused, and what decodes encodes to bytes that decode to an equal record. The first byte
// picks the kind of record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "kestros/maps/GeoRecords.h"

namespace {

template <class R>
void check(std::span<const uint8_t> bytes, const char* kind) {
    auto r = R::fromData(bytes);
    if (!r) return;
    const auto again = R::fromData(r->data());
    if (!again || !(*again == *r)) kestros::fuzz::fail("record does not read back", kind);
    (void)r->dictionaryRepresentation();
    (void)r->hash();
    R merged = *r;
    merged.mergeFrom(*again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    using namespace kestros::maps;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: check<MapItemStorage>(bytes, "map item"); break;
        case 1: {
            check<SearchCategoryStorage>(bytes, "category");
            if (auto s = SearchCategoryStorage::fromData(bytes))
                if (auto c = SearchCategory::fromStorage(*s)) {
                    if (!(*c)->isEqual(**c)) kestros::fuzz::fail("category not equal to itself");
                    (void)(*c)->storage().data();
                }
            break;
        }
        case 2: check<StyleAttributes>(bytes, "style"); break;
        case 3: check<URLCamera>(bytes, "camera"); break;
        case 4: check<URLOptions>(bytes, "options"); break;
        case 5: check<DroppedPin>(bytes, "pin"); break;
        default: check<StoredRouteRequest>(bytes, "route"); break;
    }
    return 0;
}
