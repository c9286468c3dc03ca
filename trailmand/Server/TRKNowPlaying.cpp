#include "trailmand/Server/TRKNowPlaying.h"

#include "kestros/audio/NowPlaying.h"

namespace trailmand {

void TRKUseMediaServiceNowPlaying(kestros::activity::KRApplicationRegistry& registry) {
    registry.setNowPlayingProvider([](std::function<void(std::optional<std::string>)> answer) {
        answer(kestros::audio::nowPlayingApplicationBundleIdentifier());
    });
}

}  // namespace trailmand
