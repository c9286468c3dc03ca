// Publishes one main-display layout per argument (an application in front, by bundle identifier)
// and exits: the other process of the layout tests, and a way to move the front app by hand.
#include <cstdio>

#include "kestros/scene/DisplayLayoutMonitor.h"

int main(int argc, char** argv) {
    using namespace kestros::scene;
    for (int i = 1; i < argc; ++i) {
        DisplayElement e;
        e.identifier = argv[i];
        e.bundleIdentifier = argv[i];
        e.isApplication = true;
        e.layoutRole = kDisplayLayoutRolePrimary;
        e.hasKeyboardFocus = true;
        if (auto s = DisplayLayoutTable::publish(Display::Main, DisplayLayout{{e}}); !s) {
            std::fprintf(stderr, "cannot publish %s: %s\n", argv[i], s.error().description().c_str());
            return 1;
        }
    }
    return 0;
}
