#pragma once

// What a dictation client says about the text field it dictates into, and how a user corrected
// what dictation wrote.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::af {

// Bits of `voiceSearchTypeOptions`.
inline constexpr int64_t kAFVoiceSearchTypeVoiceSearch = 1;
inline constexpr int64_t kAFVoiceSearchTypeWebSearch = 2;

struct AFDictationOptions {
    std::optional<std::string> applicationName;
    std::optional<std::string> applicationVersion;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> fieldIdentifier;
    std::optional<std::string> interactionIdentifier;
    std::optional<std::string> requestIdentifier;
    // The field's keyboard (1 default ... 13 assistant) and return key (1 default ... 11 emergency
    // call); 0 none.
    int64_t keyboardType = 0;
    int64_t returnKeyType = 0;
    std::optional<std::string> prefixText;
    std::optional<std::string> postfixText;
    std::optional<std::string> selectedText;
    std::optional<plist::Value> inlineItemList;
    std::optional<plist::Value> voiceTriggerEventInfo;
    // 0 plain text, 1 place, 2 person.
    int64_t transcriptionMode = 0;
    // A bit mask of kAFVoiceSearchType...; 0 for plain dictation.
    int64_t voiceSearchTypeOptions = 0;
    std::optional<plist::Value> voiceSearchHeaderFields;
    std::optional<plist::Value> voiceSearchQueryParameters;
    // A dictation language the client asks for in place of the keyboard's.
    std::optional<std::string> languageCodeOverride;
    // Recognised on the device only; nothing goes to the server.
    bool secureOfflineOnly = false;
    // What the field's application tells of itself (its application context).
    std::optional<plist::Value> context;
};

struct AFSpeechCorrectionInfo {
    int64_t alternativeSelectionCount = 0;
    int64_t characterModificationCount = 0;
    std::optional<std::string> correctedText;
};

}  // namespace kestros::af
