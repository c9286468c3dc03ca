// The device simulator's seed fix as a file under the root: any bytes give a valid fix or none.
#include <cmath>
#include <span>

#include "FuzzSupport.h"
#include "kestros/location/SimulatedLocation.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto fix = location::SimulatedLocation::fixFromPropertyList(std::span<const uint8_t>(data, size), 1000);
    if (!fix) return 0;
    if (std::fabs(fix->coordinate.latitude) > 90 || std::fabs(fix->coordinate.longitude) > 180)
        fuzz::fail("a coordinate out of range was taken", "");
    if (!(fix->timestamp <= 1000) || !std::isfinite(fix->horizontalAccuracy)) fuzz::fail("a fix from the future", "");
    return 0;
}
