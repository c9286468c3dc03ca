#include "velorad/Domains/VCOMPQueueStateVLDAdditions.h"

#include <vector>

#include "kestros/af/AFLog.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;

void VLDQueueStateSetNowPlayingInfo(kestros::vco::VCOMPQueueState& state, const Value& info) {
    std::vector<kestros::plist::Entry> item;
    for (const char* key : {kMRVedivEzizizNowPlayingInfoTitle, kMRVedivEzizizNowPlayingInfoAlbum,
                            kMRVedivEzizizNowPlayingInfoArtist, kMRVedivEzizizNowPlayingInfoGenre}) {
        const auto* v = info.get(key);
        if (!v) continue;
        if (!v->isString()) {
            AFLog(4, AFLogContext::Daemon, "Bad NowPlaying Info, expected string for key {}", key);
            continue;
        }
        item.emplace_back(key, *v);
    }
    if (!item.empty()) {
        state.setListeningToItem(Value::dictionary(std::move(item)));
        state.setSource(std::string(info.get(kMRVedivEzizizNowPlayingInfoRadioStationHash) ? "Radio" : "Local"));
    } else {
        state.setListeningToItem(std::nullopt);
    }
    auto number = [&](const char* key) -> const Value* {
        const auto* v = info.get(key);
        return v && v->isNumber() ? v : nullptr;
    };
    const auto* index = number(kMRVedivEzizizNowPlayingInfoQueueIndex);
    const auto* count = number(kMRVedivEzizizNowPlayingInfoTotalQueueCount);
    state.setPlaybackQueuePosition(Value::dictionary({{"index", Value::integer(index ? index->asUInt64() : uint64_t{0})},
                                                      {"queueSize", Value::integer(count ? count->asUInt64() : uint64_t{0})}}));
    const auto* rate = number(kMRVedivEzizizNowPlayingInfoPlaybackRate);
    state.setPlaybackRate(rate ? rate->asDouble() : 0.0);
}

void VLDQueueStateSetAppPlaybackState(kestros::vco::VCOMPQueueState& state, int64_t playbackState) {
    state.setState(playbackState >= 0 && playbackState < 5 ? static_cast<uint64_t>(playbackState) : 0u);
}

void VLDQueueStateValidateAndFinalize(kestros::vco::VCOMPQueueState& state) {
    if (state.applicationIdentifier()) return;
    if (state.state() == 1u)
        AFLog(4, AFLogContext::Daemon, "NowPlaying reports we are playing, but we have no ApplicationDisplayID for who is playing");
    if (state.listeningToItem())
        AFLog(4, AFLogContext::Daemon, "We have a NowPlaying listeningToItem but no ApplicationDisplayID for it {}",
              state.listeningToItem()->description());
    state.setState(3u);
    state.setListeningToItem(std::nullopt);
    state.setPlaybackQueuePosition(std::nullopt);
    state.setSource(std::nullopt);
    state.setPlaybackRate(std::nullopt);
}
