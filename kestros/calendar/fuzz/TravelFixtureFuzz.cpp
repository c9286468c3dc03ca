// The travel engine's fixture file, as a test control or a damaged disk may leave it: every entry
// read is well formed (an external URL, finite dates) and a bounded number of them.
#include <cmath>

#include "FuzzSupport.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto fixture = calendar::TravelEngineFixture::fromValue(*value, 1000.0);
    if (fixture.hypotheses.size() > 1000 || fixture.significantlyChanged.size() > 1000) fuzz::fail("more entries than the cap", "");
    for (const auto& [url, h] : fixture.hypotheses) {
        if (url.empty()) fuzz::fail("a hypothesis without external URL", "");
        if (h && (!std::isfinite(h->roundedConservativeDepartureDate) || !std::isfinite(h->aggressiveDepartureDate) ||
                  !std::isfinite(h->aggressiveTravelTime)))
            fuzz::fail("a hypothesis with a date that is not finite", "");
        if (h) (void)calendar::TravelHypothesis::fromDictionary(h->dictionary(), 0);
    }
    return 0;
}
