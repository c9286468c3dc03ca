// The stored-metrics file as it may be found on disk (any form, any content): it reads as entries
// that each have a token and a dictionary without it, or is refused whole, never a crash.
#include "FuzzSupport.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto entries = VLDOfflineVCOMetricsManager::_entriesFromData(kestros::fuzz::text(data, size));
    if (!entries) return 0;
    for (const auto& e : *entries) {
        if (!e.metrics.isDictionary()) kestros::fuzz::fail("an entry that is no dictionary");
        if (e.metrics.contains(VLDOfflineVCOMetricsManager::kTokenKey)) kestros::fuzz::fail("an entry that keeps its token");
    }
    return 0;
}
