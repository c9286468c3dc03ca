#pragma once

// Filling a queue state from the media-remote service's three answers: the now-playing
// information, the now-playing application's playback state and its identifier.

#include <cstdint>

#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

// Keys of the now-playing information taken here; values of another type are left out.
inline constexpr const char* kMRVedivEzizizNowPlayingInfoTitle = "title";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoAlbum = "album";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoArtist = "artist";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoGenre = "genre";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoRadioStationHash = "radioStationHash";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoQueueIndex = "queueIndex";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoTotalQueueCount = "totalQueueCount";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoPlaybackRate = "playbackRate";

// The item being played, its source, its place in the queue and the playback rate.
void VLDQueueStateSetNowPlayingInfo(kestros::vco::VCOMPQueueState& state, const kestros::plist::Value& info);
// The playback state when below 5, else 0.
void VLDQueueStateSetAppPlaybackState(kestros::vco::VCOMPQueueState& state, int64_t playbackState);
// Without an application nothing can be said to play: the state becomes 3 and the item, queue
// position, source and rate are cleared.
void VLDQueueStateValidateAndFinalize(kestros::vco::VCOMPQueueState& state);
