// Advertisements and zone-lost reports come from the air. The input is split into a zone (its
// length in the first byte), then the rest as manufacturer data and as a report's pattern and
// mask: matching must never read past any of them, and agree with a plain comparison.
#include <algorithm>

#include "FuzzSupport.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/NBLZones.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    const size_t zoneLength = std::min<size_t>(data[0] % 23, size - 1);
    std::vector<uint8_t> zone(data + 1, data + 1 + zoneLength);
    std::vector<uint8_t> rest(data + 1 + zoneLength, data + size);

    bool carried = NBLZones::advertisementCarriesZone(rest, zone);
    bool expected = rest.size() >= 4 + zone.size() && rest[0] == (kDBCompanyIdentifier & 0xFF) &&
                    rest[1] == (kDBCompanyIdentifier >> 8) && std::equal(zone.begin(), zone.end(), rest.begin() + 4);
    if (carried != expected) fuzz::fail("a zone was matched against the wrong bytes");

    const size_t half = rest.size() / 2;
    std::vector<uint8_t> pattern(rest.begin(), rest.begin() + half);
    std::vector<uint8_t> mask(rest.begin() + half, rest.end());
    bool lost = NBLZones::zoneMatchesLostReport(zone, pattern, mask);
    if (mask.empty() && !lost) fuzz::fail("an empty mask did not match every zone");
    if (!pattern.empty() && !mask.empty() && !zone.empty() && pattern[0] != zone[0] && lost)
        fuzz::fail("a report of another first byte matched the zone");
    return 0;
}
