#pragma once

// The description of a voice the assistant speaks in: its language, gender, whether it is the
// user's own (custom) voice, its footprint, and for a voice the speech system reported, whether it
// is the voice built into the system; an installed asset also carries its versions. The stored
// output voice is kept in its dictionary form; the services carry the same dictionary, read
// strictly (AFVoiceInfoToPlist and AFVoiceInfoFromPlist in AFServiceValues.h).

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::af {

struct AFVoiceInfo {
    std::optional<std::string> languageCode;
    std::optional<std::string> name;
    // 0 any, 1 male, 2 female (as the speech system counts them).
    int64_t gender = 0;
    // 0 any, 1 compact, 2 premium.
    int64_t footprint = 0;
    bool isCustom = false;
    bool isBuiltInVoice = false;
    std::optional<std::string> contentVersion;
    std::optional<std::string> masteredVersion;
    // Set only on a voice read back from its dictionary form.
    bool wasInitalizedFromDictionaryRepresentation = false;

    AFVoiceInfo() = default;
    AFVoiceInfo(std::optional<std::string> code, int64_t g, bool custom)
        : languageCode(std::move(code)), gender(g), isCustom(custom) {}
    AFVoiceInfo(std::optional<std::string> code, int64_t g, bool custom, std::optional<std::string> n, int64_t f,
                std::optional<std::string> content, std::optional<std::string> mastered)
        : languageCode(std::move(code)), name(std::move(n)), gender(g), footprint(f), isCustom(custom),
          contentVersion(std::move(content)), masteredVersion(std::move(mastered)) {}

    static AFVoiceInfo initWithLanguageCode(std::optional<std::string> code);
    // None for anything but a dictionary; fields of the wrong type are left at their defaults.
    static std::optional<AFVoiceInfo> initWithDictionaryRepresentation(const plist::Value& dictionary);
    // {"languageCode", "name", "gender", "footprint", "isCustom", "isBuiltInVoice", "contentVersion",
    // "masteredVersion"}; absent names and versions are left out.
    plist::Value dictionaryRepresentation() const;

    // The same voice: language, name, gender, footprint and custom flag (how it was made does not count).
    bool isEqual(const AFVoiceInfo& other) const;
    // Every field alike, how it was made aside.
    bool operator==(const AFVoiceInfo& other) const {
        return isEqual(other) && isBuiltInVoice == other.isBuiltInVoice && contentVersion == other.contentVersion &&
               masteredVersion == other.masteredVersion;
    }
    std::string description() const;

    // The text-to-speech system's gender numbers are the assistant's.
    static int64_t genderForVSSpeechGender(int64_t gender) { return gender; }
};

}  // namespace kestros::af
