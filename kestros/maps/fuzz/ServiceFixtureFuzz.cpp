// The service's fixture and the usage log are files other programs write: any text parses or is
// refused with an error, and what parses answers every kind of request without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    using namespace kestros::maps;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto report = UsageReport::fromLine(text)) (void)report->value();
    auto f = ServiceFixture::parse(text);
    if (!f) {
        if (f.error().domain() != kGeoErrorDomain) kestros::fuzz::fail("fixture error of another domain");
        return 0;
    }
    for (const auto& c : f->categories) {
        (void)f->resultsForCategory(*c);
        (void)c->storage().data();
    }
    for (const auto& p : f->places) {
        if (p.name) (void)f->resultsForQuery(*p.name);
        if (p.center) (void)f->nearestPlace(*p.center);
        (void)f->estimatesFor(p.muid);
        (void)MapItemStorage(p).data();
    }
    (void)f->resultsForQuery("a");
    (void)f->resultsForGeocode("home");
    for (const auto& [id, r] : f->categorySearches) (void)f->placesFor(r.places);
    return 0;
}
