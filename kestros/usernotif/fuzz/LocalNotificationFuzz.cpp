// Local notifications from apps (any bytes): reading one never crashes, and what it keeps reads
// back the same and holds a region only when it says it was triggered by one.

#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/usernotif/LocalNotification.h"

using namespace kestros;
using namespace kestros::usernotif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    auto n = LocalNotification::fromData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!n) return 0;
    if (n->triggeredByRegion() != n->dictionary.contains("region")) abort();
    if (n->region && (!std::isfinite(n->region->radius) || n->region->radius < 0 || std::fabs(n->region->latitude) > 90))
        abort();
    auto again = LocalNotification::fromValue(n->dictionary);
    if (!again || !(again->dictionary == n->dictionary) || again->region != n->region) abort();
    return 0;
}
