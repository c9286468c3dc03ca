/*
 * Serves fixed colours, a configurable key colour and the hardware model, each worked out on first
 * use and then returned from memory. The fixed colours are function-local statics. The other two
 * share one ProcessValues object, whose mutex covers both the first read and the registered reset
 * that returns them to unread.
 */
#include "PeltoMaps/Toolkit/VitraneColorExtras.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/System.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/SystemColors.h"

namespace peltomaps {

namespace {

using kestros::ui::Color;
namespace SystemColors = kestros::ui::SystemColors;

// The values chosen at first use. They live for the process; tests start each from scratch.
struct ProcessValues {
    std::mutex lock;
    std::optional<Color> keyColor;
    // Kept apart from machine because an empty machine is a valid result: it can mean unread or
    // read without a string value, and only this flag tells the two apart.
    bool machineRead = false;
    std::optional<std::string> machine;
};

ProcessValues& processValues() {
    static ProcessValues values;
    static std::once_flag once;
    // Registered once however often the accessor runs. The hook needs no capture because values is
    // static.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(values.lock);
            values.keyColor.reset();
            values.machineRead = false;
            values.machine.reset();
        });
    });
    return values;
}

Color keyColorForOverride(int64_t value) {
    // The integer comes straight from the defaults, so it can be anything; 0 and 3 have no case
    // and give blue.
    switch (value) {
    case 1: return SystemColors::red();
    case 2: return SystemColors::green();
    case 4: return SystemColors::orange();
    case 5: return SystemColors::yellow();
    case 6: return SystemColors::teal();
    case 7: return SystemColors::pink();
    case 8: return SystemColors::grey();
    default: return SystemColors::blue();
    }
}

}  // namespace

namespace VitraneExtras {

Color textShadowColor() {
    static const Color color = Color::white(0.0, 0.5);
    return color;
}

Color directionsCellHighlightedBackgroundColor() {
    // The alpha of 12/255 is about 0.05, so the grey only tints what lies beneath.
    static const Color color = Color::rgb(149 / 255.0, 150 / 255.0, 155 / 255.0, 12 / 255.0);
    return color;
}

Color infoCardBackgroundColor() {
    static const Color color = Color::rgb(0.85, 0.85, 0.88, 1.0);
    return color;
}

Color _maps_keyColor() {
    auto& values = processValues();
    std::lock_guard l(values.lock);
    if (!values.keyColor) {
        values.keyColor =
            keyColorForOverride(kestros::prefs::UserDefaults::standard().integerForKey(kKeyColorOverrideDefaultsKey));
    }
    return *values.keyColor;
}

std::optional<std::string> hwMachine() {
    auto& values = processValues();
    std::lock_guard l(values.lock);
    if (!values.machineRead) {
        // Set before the query, so a failed read is remembered too and the kernel is not asked
        // again.
        values.machineRead = true;
        auto value = kestros::device::kernelValue("hw.machine");
        if (value && value->isString()) values.machine = value->stringValue();
    }
    return values.machine;
}

}  // namespace VitraneExtras

namespace TextAlignmentExtras {

kestros::ui::TextAlignment currentTextAlignment() { return kestros::ui::TextAlignment::Natural; }

}  // namespace TextAlignmentExtras

}  // namespace peltomaps
