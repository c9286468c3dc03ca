// kestrosctl nowplaying: the media service's now-playing application, as the device simulator
// sets it for the programs under the device root.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/audio/NowPlaying.h"

namespace kestrosctl {

namespace {

constexpr const char* kNowPlayingUsage =
    "usage: kestrosctl nowplaying set <bundle-id>   (the app whose media plays now)\n"
    "       kestrosctl nowplaying clear             (nothing plays)\n"
    "       kestrosctl nowplaying state             (prints the bundle identifier, or none)\n";

}  // namespace

int runNowPlaying(const Args& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "help")) {
        std::cout << kNowPlayingUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "state") {
        std::cout << kestros::audio::nowPlayingApplicationBundleIdentifier().value_or("none") << "\n";
        return 0;
    }
    if (args.size() == 1 && args[0] == "clear") {
        if (auto s = kestros::audio::setNowPlayingApplication(std::nullopt); !s)
            return fail("nowplaying: " + s.error().description());
        std::cout << "nowplaying none\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "set") {
        if (auto s = kestros::audio::setNowPlayingApplication(args[1]); !s)
            return fail("nowplaying: " + s.error().description());
        std::cout << "nowplaying " << args[1] << "\n";
        return 0;
    }
    std::cerr << kNowPlayingUsage;
    return 1;
}

}  // namespace kestrosctl
