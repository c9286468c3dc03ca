// The weather fixture reader against arbitrary bytes: errors, never a crash, and whatever parses
// keeps the reader's bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestros/weather/Fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros::weather;
    auto fixture = parseFixture(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!fixture) return 0;
    if (fixture.value().cities.size() > kMaxCities) std::abort();
    for (const auto& c : fixture.value().cities) {
        if (c.identifier.empty() || c.hourly.size() > kMaxForecastEntries || c.daily.size() > kMaxForecastEntries)
            std::abort();
        if (c.current && c.current->duration() < 0) std::abort();
    }
    return 0;
}
