#pragma once

// The media service's now-playing application: the app whose media the wearer controls from the
// now-playing screen, if any. The media service writes its bundle identifier to a file under the
// device root and posts kNowPlayingApplicationChangedNotification; readers in any process ask for
// it when they need it. A file that does not hold a bundle identifier reads as none, logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::audio {

inline constexpr char kNowPlayingApplicationChangedNotification[] = "com.quillon.media.nowplayingapp.changed";
inline constexpr char kNowPlayingApplicationFile[] = "/var/run/media/NowPlayingApplication";

// A bundle identifier as the file may hold it: 1 to 255 letters, digits, '.', '-' and '_'.
bool isValidNowPlayingBundleIdentifier(std::string_view text);
// The file's contents as a bundle identifier (one trailing line feed allowed); none otherwise.
std::optional<std::string> nowPlayingBundleIdentifierFromText(std::string_view text);

std::optional<std::string> nowPlayingApplicationBundleIdentifier();
// The media service (and the simulator): none clears it. Refuses an invalid identifier.
Status setNowPlayingApplication(const std::optional<std::string>& bundleIdentifier);

// What plays, as the media service describes it: {"info": <now-playing dictionary>,
// "playbackState": <integer>} in a property-list file; the same notification announces changes.
// The dictionary's keys and values are the media service's and are read by each reader with care.
inline constexpr char kNowPlayingInfoFile[] = "/var/run/media/NowPlayingInfo.plist";
struct NowPlayingInfo {
    plist::Value info;  // a dictionary (empty when nothing plays or the file does not read)
    int64_t playbackState = 0;
};
NowPlayingInfo nowPlayingInfo();
Status setNowPlayingInfo(const plist::Value& info, int64_t playbackState);

}  // namespace kestros::audio
