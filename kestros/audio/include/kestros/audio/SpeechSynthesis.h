#pragma once

// The text-to-speech system as the assistant reaches it: the languages it can speak, the voice
// assets on the device, the assets it downloads by itself, and the language it speaks in.
//
// What is on the device is the voice catalogue "/System/Library/Speech/Voices.plist", written by
// the speech system's installer:
//   {"OutputLanguages": [string], "LocalAssets": [asset]}
// with each asset in the form of VSVoiceAsset::dictionary(). A catalogue entry is on the device
// unless it says "IsInstalled": false. A missing or unreadable catalogue has no languages and no
// assets; entries of the wrong type are skipped.
//
// The speech system's own settings are the mobile user's "com.quillon.voiceservices" domain, so
// every process sees the same: "AutoDownloadedVoiceAssets" and "SpokenLanguageIdentifier".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::audio {

inline constexpr const char* kVSVoiceCataloguePath = "/System/Library/Speech/Voices.plist";
inline constexpr const char* kVSPreferencesDomain = "com.quillon.voiceservices";
// Posted system-wide by the installer after a new custom voice asset was installed.
inline constexpr const char* kVSCustomVoiceAssetInstalledNotification = "com.quillon.speech.voice-asset-installed";

enum VSSpeechGender : int64_t { kVSSpeechGenderAny = 0, kVSSpeechGenderMale = 1, kVSSpeechGenderFemale = 2 };

struct VSVoiceAsset {
    std::optional<std::string> name;
    std::vector<std::string> languages;
    int64_t gender = kVSSpeechGenderAny;
    // 0 any, 1 compact, 2 premium.
    int64_t footprint = 0;
    bool isInstalled = false;
    bool isCustom = false;
    // The voice the system has for every language it speaks, without a download.
    bool isBuiltInVoice = false;
    std::optional<std::string> contentVersion;
    std::optional<std::string> masteredVersion;

    static VSVoiceAsset initWithName(std::optional<std::string> name, std::vector<std::string> languages, int64_t gender,
                                     int64_t footprint, bool isInstalled);
    // {"Name", "Languages", "Gender", "Footprint", "IsInstalled", "IsCustom", "IsBuiltInVoice",
    // "ContentVersion", "MasteredVersion"}. None for anything but a dictionary; malformed fields
    // keep their defaults, non-strings in the language list are skipped.
    static std::optional<VSVoiceAsset> fromDictionary(const plist::Value& value);
    plist::Value dictionary() const;
    bool operator==(const VSVoiceAsset&) const = default;
};

std::vector<std::string> VSAvailableOutputLanguages();
// The assets on the device, answered on a default-priority global queue like the system's own
// service answers.
void VSGetLocalVoiceAssets(std::function<void(std::vector<VSVoiceAsset>)> reply);

class VSSpeechSynthesizer {
public:
    using VoiceInfoReply = std::function<void(std::optional<VSVoiceAsset> voice)>;

    // Replaces the whole list of assets the system keeps downloaded.
    static void setAutoDownloadedVoiceAssets(const std::vector<VSVoiceAsset>& assets);
    static std::vector<VSVoiceAsset> autoDownloadedVoiceAssets();
    // The catalogue's assets, read at once; setting them rewrites the catalogue's list (as the
    // installer does), keeping its languages.
    static std::vector<VSVoiceAsset> installedVoiceAssets();
    static void setInstalledVoiceAssets(const std::vector<VSVoiceAsset>& assets);

    // The voice the system speaks a language in: the installed, non-built-in asset that matches
    // the language, the custom flag and (when not 0) the gender and footprint; else the built-in
    // voice of the language. Answers on a global queue.
    static void getVoiceInfoForLanguageCode(const std::optional<std::string>& languageCode, int64_t footprint,
                                            int64_t gender, bool custom, VoiceInfoReply reply);
};

void VSPreferencesSetSpokenLanguageIdentifier(const std::optional<std::string>& identifier);
std::optional<std::string> VSPreferencesCopySpokenLanguageIdentifier();

namespace testing {
// While held, asset queries are not answered (a stalled service); releasing answers them.
void holdLocalVoiceAssetQueries(bool hold);
}  // namespace testing

}  // namespace kestros::audio
