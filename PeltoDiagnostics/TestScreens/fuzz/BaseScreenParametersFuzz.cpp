// The button and crown tests' parameters come from the server: any JSON document gives settings
// within bounds (time-outs 0 to a week, a timer only of a stored time-out) and a direction list no
// longer than the one given, never a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto parsed = kestros::plist::decodeJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const kestros::plist::Value& p = *parsed;
    constexpr int64_t kWeek = 7 * 24 * 3600;
    const auto s = diagnostics::DAButtonTestSettingsFromParameters(p);
    for (int64_t t : {s.noInputTimeout, s.listenForInputTimeout})
        if (t < 0 || t > kWeek) kestros::fuzz::fail("time-out out of bounds");
    if (s.timerSeconds && *s.timerSeconds != s.noInputTimeout && *s.timerSeconds != s.listenForInputTimeout)
        kestros::fuzz::fail("a timer of no stored time-out");
    if (s.resetTimer && s.waitIndefinitely) kestros::fuzz::fail("both timer kinds");
    for (const char* key : {"noInputTimeout", "partialInputTimeout", "totalRotations"}) {
        const int64_t v = diagnostics::DATestParameterSeconds(p, key, 10);
        if (v < 0 || v > kWeek) kestros::fuzz::fail("seconds out of bounds");
        (void)diagnostics::DATestParameterInteger(p, key, 1);
        (void)diagnostics::DATestParameterBool(p, key, false);
    }
    if (auto d = diagnostics::DACrownTestDirections(p)) {
        const kestros::plist::Value* given = p.get("direction");
        const size_t most = given && given->isArray() ? given->size() : 1;
        if (d->size() > most) kestros::fuzz::fail("more directions than given");
    }
    return 0;
}
