// Fixture JSON is read from files a person or a test writes: any bytes give an application within
// the limits or an error, never a crash; a loaded fixture answers its reading order, hit tests and
// reads of every element it has, and a notification script within its limits.

#include "FuzzSupport.h"
#include "kestros/accessibility/AXFixtureApplication.h"

using namespace kestros;
using namespace kestros::accessibility;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    auto app = AXFixtureApplication::fromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!app) return 0;
    const auto order = (*app)->readingOrder();
    if (order.size() > AXFixtureApplication::kMaxElements) __builtin_trap();
    for (size_t i = 0; i < order.size() && i < 64; ++i) {
        for (AXAttribute a : {kAXLabelAttribute, kAXValueAttribute, kAXFrameAttribute, kAXTraitsAttribute,
                              kAXChildrenAttribute, kAXParentAttribute, kAXMathEquationAttribute})
            (void)(*app)->copyAttribute(order[i], a);
        (void)(*app)->nextElements(order[i], 3, i % 2 == 0);
    }
    // Parameterized answers ("<n>?") by parameter, and the references moved to a serving pid.
    for (size_t i = 0; i < order.size() && i < 16; ++i)
        for (AXAttribute a : {95222, 92508, kAXValueAttribute})
            (void)(*app)->copyParameterizedAttribute(order[i], a, plist::Value::array({plist::Value(1), plist::Value(0), plist::Value()}));
    // The notification script and the application element's own answers: bounded, references
    // resolved to the fixture's elements.
    const auto script = (*app)->script();
    if (script.size() > AXFixtureApplication::kMaxScriptEntries) __builtin_trap();
    for (const auto& entry : script)
        if (!(entry.after >= 0 && entry.after <= AXFixtureApplication::kMaxScriptSeconds) || entry.kind <= 0) __builtin_trap();
    (void)(*app)->copyAttribute(0, 3002);
    (*app)->setPid(4243);
    (void)(*app)->hitTest(AXPoint{10, 10}, 0);
    (void)(*app)->convertPoint(AXPoint{1, 1}, 1, true);
    return 0;
}
