#pragma once

// The property-list forms in which requests, options and errors cross the assistant services.
// Reading one is reading outside input: a value of the wrong type is an error naming the key,
// never a guess; keys that are absent keep their defaults and unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

// The domain of the errors of reading these forms.
inline constexpr const char* kAFServiceValueErrorDomain = "AFServiceValueErrorDomain";

// {"domain": string, "code": integer, "description": string}; null stands for no error.
plist::Value AFErrorToPlist(const Error& error);
// nullopt for null; an error of kAFServiceValueErrorDomain describes a malformed one.
Result<std::optional<Error>> AFErrorFromPlist(const plist::Value& value);

plist::Value AFRequestInfoToPlist(const AFRequestInfo& info);
Result<AFRequestInfo> AFRequestInfoFromPlist(const plist::Value& value);

plist::Value AFSpeechRequestOptionsToPlist(const AFSpeechRequestOptions& options);
// Null gives the default options.
Result<AFSpeechRequestOptions> AFSpeechRequestOptionsFromPlist(const plist::Value& value);

plist::Value AFDictationOptionsToPlist(const AFDictationOptions& options);
// Null gives the default options.
Result<AFDictationOptions> AFDictationOptionsFromPlist(const plist::Value& value);

// A voice the assistant can speak with: a language's default voice, or an installed voice asset
// (custom) with its name and, when asked for, its footprint and versions.
struct AFVoiceInfo {
    std::optional<std::string> languageCode;
    int64_t gender = 0;
    bool isCustom = false;
    std::optional<std::string> name;
    int64_t footprint = 0;
    std::optional<std::string> contentVersion;
    std::optional<std::string> masteredVersion;
    bool operator==(const AFVoiceInfo&) const = default;

    AFVoiceInfo() = default;
    AFVoiceInfo(std::optional<std::string> code, int64_t g, bool custom)
        : languageCode(std::move(code)), gender(g), isCustom(custom) {}
    AFVoiceInfo(std::optional<std::string> code, int64_t g, bool custom, std::optional<std::string> n, int64_t f,
                std::optional<std::string> content, std::optional<std::string> mastered)
        : languageCode(std::move(code)), gender(g), isCustom(custom), name(std::move(n)), footprint(f),
          contentVersion(std::move(content)), masteredVersion(std::move(mastered)) {}
    // The text-to-speech system's gender numbers are the assistant's.
    static int64_t genderForVSSpeechGender(int64_t gender) { return gender; }
};
// {"languageCode", "gender", "isCustom", "name", "footprint", "contentVersion", "masteredVersion"}.
plist::Value AFVoiceInfoToPlist(const AFVoiceInfo& voice);
Result<AFVoiceInfo> AFVoiceInfoFromPlist(const plist::Value& value);

}  // namespace kestros::af
