#pragma once

// Filling a queue state from the media-remote service's three answers: the now-playing
// information, the now-playing application's playback state and its identifier. Every value of
// the information is checked against a fixed schema first; a value of the wrong type is left out
// with a warning and the rest is used.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

// Keys of the now-playing information taken here; every other key is dropped.
inline constexpr const char* kMRVedivEzizizNowPlayingInfoIsAdvertisement = "isAdvertisement";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoTitle = "title";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoAlbum = "album";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoArtist = "artist";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoGenre = "genre";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoRadioStationHash = "radioStationHash";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoQueueIndex = "queueIndex";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoTotalQueueCount = "totalQueueCount";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoPlaybackRate = "playbackRate";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoStoreIdentifier = "storeIdentifier";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoUniqueIdentifier = "uniqueIdentifier";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoExternalContentIdentifier = "externalContentIdentifier";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoAvailableLanguageOptions = "availableLanguageOptions";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoCurrentLanguageOptions = "currentLanguageOptions";

// What a schema asks of a key's value; Any takes every value.
enum class VLDNowPlayingValueKind { Any, Number, String, Array };
using VLDNowPlayingSchema = std::vector<std::pair<const char*, VLDNowPlayingValueKind>>;
// The schema of the keys above, built once.
const VLDNowPlayingSchema& VLDNowPlayingInfoSchema();

// The schema's keys of info whose values are of the required kind; anything but a dictionary
// gives an empty dictionary.
kestros::plist::Value VLDValidatedNowPlayingInfo(const kestros::plist::Value& info, const VLDNowPlayingSchema& schema);
// "x-vcompmeditem://<store|external|device>/<identifier>" from a validated dictionary, or none.
std::optional<std::string> VLDMediaItemIdURLFromNowPlayingInfo(const kestros::plist::Value& validated);
// The languages offered and chosen for audio and subtitles, from a validated dictionary.
std::optional<kestros::plist::Value> VLDLanguageOptionsForNowPlayingInfo(const kestros::plist::Value& validated);

// The item being played (a media item or an advertisement), its source, its place in the queue,
// the playback rate and the language options.
void VLDQueueStateSetNowPlayingInfo(kestros::vco::VCOMPQueueState& state, const kestros::plist::Value& info);
// The playback state when below 5, else 0.
void VLDQueueStateSetAppPlaybackState(kestros::vco::VCOMPQueueState& state, int64_t playbackState);
// Without an application nothing can be said to play: the state becomes 3 and the item, queue
// position, source and rate are cleared.
void VLDQueueStateValidateAndFinalize(kestros::vco::VCOMPQueueState& state);
