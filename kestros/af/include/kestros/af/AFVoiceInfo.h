#pragma once

// The description of a voice the assistant speaks in: its language, gender, whether it is the
// user's own (custom) voice, its footprint, and for a voice the speech system reported, whether it
// is the voice built into the system. The stored output voice is kept in its dictionary form.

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
    // Set only on a voice read back from its dictionary form.
    bool wasInitalizedFromDictionaryRepresentation = false;

    static AFVoiceInfo initWithLanguageCode(std::optional<std::string> code);
    // None for anything but a dictionary; fields of the wrong type are left at their defaults.
    static std::optional<AFVoiceInfo> initWithDictionaryRepresentation(const plist::Value& dictionary);
    plist::Value dictionaryRepresentation() const;

    // The same voice: language, name, gender, footprint and custom flag (how it was made does not count).
    bool isEqual(const AFVoiceInfo& other) const;
    std::string description() const;
};

}  // namespace kestros::af
