#pragma once

// The text-to-speech system as the assistant reaches it: the voice assets it knows, the assets it
// downloads by itself, and the language it speaks in. Its state is the mobile user's
// "com.quillon.voiceservices" domain, so every process sees the same: "InstalledVoiceAssets" (the
// assets on the device, written by the speech system's installer), "AutoDownloadedVoiceAssets"
// and "SpokenLanguageIdentifier".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::audio {

inline constexpr const char* kVSPreferencesDomain = "com.quillon.voiceservices";
// Posted system-wide by the installer after a custom voice asset was installed.
inline constexpr const char* kVSInstalledCustomVoiceAssetsDidChangeKernixNotification =
    "com.quillon.voiceservices.custom-voice-installed";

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

    static VSVoiceAsset initWithName(std::optional<std::string> name, std::vector<std::string> languages, int64_t gender,
                                     int64_t footprint, bool isInstalled);
    // None for anything but a dictionary; malformed fields keep their defaults, non-strings in the
    // language list are skipped.
    static std::optional<VSVoiceAsset> fromDictionary(const plist::Value& value);
    plist::Value dictionary() const;
    bool operator==(const VSVoiceAsset&) const = default;
};

class VSSpeechSynthesizer {
public:
    using VoiceInfoReply = std::function<void(std::optional<VSVoiceAsset> voice)>;

    // Replaces the whole list of assets the system keeps downloaded.
    static void setAutoDownloadedVoiceAssets(const std::vector<VSVoiceAsset>& assets);
    static std::vector<VSVoiceAsset> autoDownloadedVoiceAssets();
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

}  // namespace kestros::audio
