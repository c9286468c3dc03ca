// The workout script (anyone who can write the device root, or the runner's caller, gives it):
// any bytes give a script within its limits or a clear error, never a crash.
#include <cmath>

#include "FuzzSupport.h"
#include "kestros/health/WorkoutScript.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto script = health::parseWorkoutScript(fuzz::text(data, size));
    if (!script) {
        if (script.error().localizedDescription().empty()) fuzz::fail("an error without a description");
        return 0;
    }
    double last = 0;
    for (const auto& s : script->timeline) {
        if (!(s.at >= 0 && s.at <= health::kMaxWorkoutScriptOffset)) fuzz::fail("an offset out of range was kept");
        if (s.at < last) fuzz::fail("the timeline is not sorted");
        last = s.at;
        for (double rate : s.heartRates)
            if (!std::isfinite(rate) || rate < 0) fuzz::fail("a heart rate out of range was kept");
    }
    if (script->timeline.size() > health::kMaxWorkoutScriptSteps || script->motion.size() > health::kMaxWorkoutScriptSteps)
        fuzz::fail("more steps than the limit");
    return 0;
}
