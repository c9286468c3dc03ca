// Recorded events and windows as another program may leave them (any dates, NaN and infinities
// included): a forecast is an error or 96 slots whose probabilities lie in (0, 1], never a crash.
#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/augurel/TemporalForecast.h"

using namespace kestros;

namespace {
double take(const uint8_t*& p, const uint8_t* end) {
    double d = 0;
    const size_t n = std::min<size_t>(sizeof d, size_t(end - p));
    std::memcpy(&d, p, n);
    p += n;
    return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    augurel::HistoryWindow w{take(p, end), take(p, end), take(p, end), take(p, end)};
    const double now = take(p, end);
    const size_t maxElements = p < end ? *p++ % 4 : 0;
    std::vector<augurel::UsageEvent> events;
    // Each event: one byte of value (a few names), eight of date.
    while (p < end && events.size() < 4096) {
        const uint8_t v = *p++;
        events.push_back({v % 5 == 0 ? std::string() : "com.example.app" + std::to_string(v % 7), take(p, end)});
    }
    auto forecast = augurel::temporalForecast(events, w, now, std::nullopt, maxElements);
    if (!forecast) return 0;
    if (forecast->size() != augurel::kForecastSlots) fuzz::fail("a forecast of the wrong length");
    for (const auto& slot : *forecast) {
        if (maxElements && slot.size() > maxElements) fuzz::fail("more values than asked for");
        for (const auto& [value, probability] : slot)
            if (value.empty() || !(probability > 0 && probability <= 1)) fuzz::fail("a probability out of range:", value);
    }
    return 0;
}
