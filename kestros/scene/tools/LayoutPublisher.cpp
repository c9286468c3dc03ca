// Publishes one main-display layout per argument (an application in front, by bundle identifier)
// and exits: the other process of the layout tests, and a way to move the front app by hand.
//
//   kestros-layout-publisher [--hold] BUNDLE-IDENTIFIER...
//
// With --hold it prints "published" once every layout is out and stays until its standard input
// ends. Without it, it stays a moment before it exits: monitors take a layout only from a publisher
// they can still judge.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kestros/scene/DisplayLayoutMonitor.h"

int main(int argc, char** argv) {
    using namespace kestros::scene;
    int first = 1;
    const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    if (hold) first = 2;
    for (int i = first; i < argc; ++i) {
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
    if (!hold) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 0;
    }
    std::printf("published\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
