// The region of a locale identifier read from the preferences: any bytes give two upper-case
// letters or none.
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/location/CountryConfiguration.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const auto region =
        location::CountryConfiguration::regionOfLocale(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!region) return 0;
    if (region->size() != 2) fuzz::fail("a region that is not two letters", *region);
    for (char c : *region)
        if (c < 'A' || c > 'Z') fuzz::fail("a region with a character other than an upper-case letter", *region);
    return 0;
}
