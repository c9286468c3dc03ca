// Advertisements come from any nearby device. The first nine bytes are the advertisement; bytes
// after them move this device's clock, so that every position in a slot is tried. A time comes
// back exactly for nine bytes or more and lies between 500 s ago and now.
#include "FuzzSupport.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"

using namespace kestros;
using namespace trailmand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto* clock = time::manualClock();
    static const int64_t start = clock->wallNanoseconds();
    int64_t offsetMs = 0;
    for (size_t i = 9; i < size && i < 13; ++i) offsetMs = offsetMs << 8 | data[i];
    clock->setWall(start + (offsetMs % (86400LL * 1000)) * 1000000);

    std::optional<double> currentUntil = 0.0, validUntil = 0.0;
    auto when = calculateTimeFromAdvertisementData(std::span(data, size), &currentUntil, &validUntil);
    const double now = time::absoluteTime();
    if (size < kTRKAdvertisementLength) {
        if (when || currentUntil || validUntil) fuzz::fail("a time from a short advertisement");
        return 0;
    }
    if (!when) fuzz::fail("no time from a full advertisement");
    if (*when > now || *when < now - 500) fuzz::fail("time outside the last 500 s");
    const uint8_t b = data[8];
    if (b == kTRKAdvertisementTimeNone) {
        if (currentUntil || validUntil) fuzz::fail("limits for a missing time");
    } else if (b & kTRKAdvertisementTimePresent) {
        if (!currentUntil || *currentUntil != *when + 248 || validUntil != currentUntil) fuzz::fail("present limits");
    } else if (currentUntil || !validUntil || *validUntil != *when + 256) {
        fuzz::fail("absent limits");
    }
    return 0;
}
