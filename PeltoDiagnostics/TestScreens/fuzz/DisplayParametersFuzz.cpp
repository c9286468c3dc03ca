// The parameters the server sends the display and touch-accuracy screens: any dictionary gives a
// screen with a square side of at least a point, positions that all carry their centres and
// time-outs within a day (a huge one a day, not nothing), or a refusal; never a fault.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/ui/Screen.h"

using kestros::plist::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto parameters = kestros::plist::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!parameters) return 0;
    auto test = std::make_shared<diagnostics::DATestViewOperation>();
    test->setParameters(*parameters);
    test->setTestResult(diagnostics::DATestResult::resultsWithPredicates(Value::null(), 3906));

    diagnostics::DADisplayViewController display(test, true, {"a.png", "b.png", "c.png"});
    if (display.parameterize(*parameters)) {
        const auto screen = kestros::ui::Screen::main().bounds().size;
        if (!std::isfinite(display.minimumSquareLength()) || display.minimumSquareLength() < 1 ||
            display.minimumSquareLength() > std::max({1.0, screen.width, screen.height}))
            kestros::fuzz::fail("square side");
        if (display.testImages().size() != 3) kestros::fuzz::fail("pictures lost");
    }

    diagnostics::DATouchAccuracyViewController accuracy(test, true);
    if (accuracy.parameterize(*parameters)) {
        if (accuracy.positions().empty() || size_t(accuracy.numberOfBlocks()) != accuracy.positions().size())
            kestros::fuzz::fail("positions");
        for (const Value& p : accuracy.positions())
            if (!p.getDouble("xPos") || !p.getDouble("yPos")) kestros::fuzz::fail("position without centre");
        if (accuracy.blockWidth() < 0 || accuracy.blockHeight() < 0) kestros::fuzz::fail("negative target");
    }
    for (int t : {accuracy.noInputTimeout(), accuracy.partialInputTimeout()})
        if (t < 0 || t > 24 * 60 * 60) kestros::fuzz::fail("time-out");
    // A screen made without a power check reads its time-outs: a number is its whole seconds
    // within a day.
    if (parameters->isDictionary() && accuracy.parameterize(*parameters) && !accuracy.connectedToPowerRequired()) {
        const std::pair<const char*, int> read[] = {{"noInputTimeout", accuracy.noInputTimeout()},
                                                    {"partialInputTimeout", accuracy.partialInputTimeout()}};
        for (const auto& [key, t] : read) {
            const Value* v = parameters->get(key);
            if (!v || !v->isNumber() || v->isBool()) continue;
            const double d = v->asDouble();
            const double expected = std::isnan(d) ? 0 : std::trunc(std::clamp(d, 0.0, 86400.0));
            if (double(t) != expected) kestros::fuzz::fail("time-out not the parameter's");
        }
    }
    return 0;
}
