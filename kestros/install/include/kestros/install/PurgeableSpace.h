#pragma once

// The purgeable-space service as installers see it: whether installs may use the device's caching
// space at all, and how many bytes they may use now. The device's own answer reads the data
// volume of the device root ("/var"); a test or the device simulator puts fixed answers in place.

#include <cstdint>
#include <optional>

namespace kestros::install {

class PurgeableSpace {
public:
    // False when the data volume cannot be examined.
    static bool cachingAvailableForInstalls();
    // The bytes free for installs on the data volume; 0 when it cannot be examined.
    static int64_t cacheableSpace();
    // Fixed answers (each none: the device's own) until set again or the test reset.
    static void setForTesting(std::optional<bool> available, std::optional<int64_t> bytes);
};

}  // namespace kestros::install
