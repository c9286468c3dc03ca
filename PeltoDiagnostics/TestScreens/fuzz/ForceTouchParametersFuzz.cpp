// What the force-touch screen reads from the server: the specifications (ring ratios, grid) and the
// parameters (thresholds, text, targets, colours, time-outs). The input is a dictionary holding
// "specifications" and "parameters" (or itself as both). Any input makes a screen whose targets lie
// in a grid of at most the bounded number of cells, with thresholds and time-outs in range, or ends
// the test at once with one of the screen's refusals; never a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "kestros/plist/Serialization.h"

namespace {

const kestros::plist::Value& part(const kestros::plist::Value& input, const char* key) {
    const kestros::plist::Value* v = input.get(key);
    return v ? *v : input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto input = kestros::plist::decode(std::span(data, size));
    if (!input.ok()) return 0;
    using namespace diagnostics;
    auto test = std::make_shared<DATestViewOperation>();
    test->setSpecifications(part(*input, "specifications"));
    test->setParameters(part(*input, "parameters"));
    test->setPredicates(kestros::plist::Value::dictionary({}));
    test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), 3942));
    auto screen = DAForceTouchViewController::initWithTest(test, true);
    if (!screen) {
        const int64_t status = test->testResult()->testStatus();
        if (status != kDAForceTouchStatusNoParameters && status != kDAForceTouchStatusNoSpecifications &&
            status != kDAForceTouchStatusCoordinateOutsideGrid && status != kDAForceTouchStatusBadGrid)
            kestros::fuzz::fail("refused with an unknown status");
        if (!test->finishRequested()) kestros::fuzz::fail("refused without ending the test");
        return 0;
    }
    if (screen->gridRows() < 1 || screen->gridColumns() < 1 ||
        screen->gridRows() * screen->gridColumns() > kDAForceTouchMaximumCells)
        kestros::fuzz::fail("grid out of bounds");
    const auto cells = uint64_t(screen->gridRows() * screen->gridColumns());
    if (screen->testCoordinates().size() != cells || screen->testCoordinatesColor().size() != cells ||
        screen->gridStatus().size() != cells)
        kestros::fuzz::fail("cells not made per grid cell");
    if (screen->gridIndexes().empty() || screen->gridIndexes().size() != screen->testCoordinatesCount())
        kestros::fuzz::fail("targets");
    for (uint64_t g : screen->gridIndexes())
        if (g >= cells) kestros::fuzz::fail("target outside the grid");
    for (int64_t t : {screen->noInputTimeout(), screen->partialInputTimeout()})
        if (t < kDAForceTouchMinimumTimeout || t > kDAForceTouchMaximumTimeout) kestros::fuzz::fail("time-out");
    if (screen->startingCircleRatio() > 1 || screen->endingCircleRatio() > 1) kestros::fuzz::fail("ratio above 1");
    if (test->finishRequested()) kestros::fuzz::fail("a made screen ended its test");
    // Loading the view starts the no-input timer and the backlight hold from the time-outs.
    screen->view();
    if (!screen->timeoutTimerRunning() || !screen->backlightAssertion()) kestros::fuzz::fail("no time-out running");
    return 0;
}
