#pragma once

// The platform's displays behind the screens: their identifiers, screen types (1 main, 2
// external, 3 car) and whether one mirrors another. The device has its main display only
// (identifier 1, type 1, not cloned); tests may describe others.

#include <cstdint>
#include <optional>
#include <vector>

#include "kestros/ui/Screen.h"

namespace kestros::ui {

struct Display {
    int64_t displayIdentifier = 1;
    int64_t screenType = 1;
    bool isCloned = false;
};

std::vector<Display> displays();
void setDisplaysForTests(std::vector<Display> displays);

// The integer display identifier of a screen (the main screen: 1).
int64_t displayIdentifierOfScreen(const Screen& screen);
// The screen of a car display, when one is attached (never on this device).
const Screen* carScreen();

}  // namespace kestros::ui
