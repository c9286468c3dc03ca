#pragma once

// The text-to-speech system as the assistant sees it: the languages it can speak and the voice
// assets installed on the device. Both come from the device's voice catalogue
// "/System/Library/Speech/Voices.plist":
//   {"OutputLanguages": [string],
//    "LocalAssets": [{"Name": string, "Languages": [string], "Gender": integer,
//                     "Footprint": integer, "ContentVersion": string, "MasteredVersion": string}]}
// A missing or unreadable catalogue has no languages and no assets; entries of the wrong type
// are skipped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestros::audio {

inline constexpr const char* kVSVoiceCataloguePath = "/System/Library/Speech/Voices.plist";
// Posted system-wide when a new custom voice asset was installed.
inline constexpr const char* kVSCustomVoiceAssetInstalledNotification = "com.quillon.speech.voice-asset-installed";

struct VSVoiceAsset {
    std::optional<std::string> name;
    std::vector<std::string> languages;
    int64_t gender = 0;
    int64_t footprint = 0;
    std::optional<std::string> contentVersion;
    std::optional<std::string> masteredVersion;
};

std::vector<std::string> VSAvailableOutputLanguages();
// The installed assets, answered on a default-priority global queue like the system's own
// service answers.
void VSGetLocalVoiceAssets(std::function<void(std::vector<VSVoiceAsset>)> reply);

namespace testing {
// While held, asset queries are not answered (a stalled service); releasing answers them.
void holdLocalVoiceAssetQueries(bool hold);
}  // namespace testing

}  // namespace kestros::audio
