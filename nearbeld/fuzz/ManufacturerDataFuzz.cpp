// Manufacturer data comes from any nearby device. Whatever it holds must split without a crash or
// a read past its end, and every entry must be a well-formed copy of bytes that were received.
#include <algorithm>

#include "FuzzSupport.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DBManufacturerData.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // An exact-size copy, so that a read past the end is one past the allocation.
    std::vector<uint8_t> received(data, data + size);
    auto entries = DBSplitManufacturerData(received);
    for (const auto& [type, entry] : entries) {
        if (type < DBDeviceTypeCompany || type > DBDeviceTypeTetheringSource) fuzz::fail("entry of an invalid type");
        if (entry.size() < 4) fuzz::fail("entry shorter than its header");
        if (entry[0] != (kDBCompanyIdentifier & 0xFF) || entry[1] != (kDBCompanyIdentifier >> 8))
            fuzz::fail("entry without the company identifier");
        if (entry[2] != type) fuzz::fail("entry under another type");
        if (entry.size() != 4 + size_t(entry[3] & 0x1F)) fuzz::fail("entry length differs from its length byte");
        if (entry.size() - 2 > received.size() % 256 - 2) fuzz::fail("entry longer than the received data");
        if (std::search(received.begin() + 2, received.end(), entry.begin() + 2, entry.end()) == received.end())
            fuzz::fail("entry bytes not in the received data");
    }
    return 0;
}
