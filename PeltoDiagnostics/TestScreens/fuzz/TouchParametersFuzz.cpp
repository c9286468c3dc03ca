// What the touch screens read from the server: the remaining-time format of the strings table,
// and a test's parameters with their "touchMap". The first byte picks which; any input gives a
// filled format or none; a map gives only finite frames of no negative size, at most the bounded
// number of areas; the same dictionary, as both screens' parameters, gives a run of 1 to
// INT_MAX / 60 minutes and a region time-out of no negative seconds, or a refusal; never a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    const uint8_t mode = data[0];
    auto text = kestros::fuzz::text(data + 1, size - 1);
    if (mode % 2 == 0) {
        const int64_t value = int64_t(mode) * 7919 - 1000000;
        auto filled = diagnostics::DAFormatWithOneInteger(text, value);
        if (filled && filled->size() > text.size() + 128) kestros::fuzz::fail("filled format grew too long", text);
        return 0;
    }
    auto map = kestros::plist::decode(std::span(data + 1, size - 1));
    if (!map.ok()) return 0;
    const double scale = 1 + (mode >> 1) % 4;
    auto frames = diagnostics::DATouchMapFrames(*map, scale);
    if (frames.size() > diagnostics::kDATouchMapMaxAreas) kestros::fuzz::fail("too many areas");
    for (const auto& f : frames) {
        if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y) || !std::isfinite(f.size.width) ||
            !std::isfinite(f.size.height))
            kestros::fuzz::fail("non-finite frame");
        if (f.size.width < 0 || f.size.height < 0) kestros::fuzz::fail("negative size");
    }

    auto test = std::make_shared<diagnostics::DATestViewOperation>();
    test->setParameters(*map);
    test->setTestResult(diagnostics::DATestResult::resultsWithPredicates(kestros::plist::Value::null(), 3905));
    diagnostics::DAUnexpectedTouchViewController unexpected(test, true);
    if (unexpected.parameterize(*map)) {
        if (unexpected.minutesToRun() < 1 || unexpected.minutesToRun() > INT_MAX / 60) kestros::fuzz::fail("minutes");
        if (!unexpected.touchMap().isDictionary()) kestros::fuzz::fail("unexpected-touch map");
    }
    diagnostics::DATouchResponseViewController response(test, true);
    if (response.parameterize(*map)) {
        if (response.timeoutSeconds() < 0) kestros::fuzz::fail("time-out");
        if (!response.touchMap().isDictionary()) kestros::fuzz::fail("touch-response map");
    }
    return 0;
}
