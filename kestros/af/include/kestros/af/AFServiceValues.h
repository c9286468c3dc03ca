#pragma once

// The property-list forms in which requests, options and errors cross the assistant services.
// Reading one is reading outside input: a value of the wrong type is an error naming the key,
// never a guess; keys that are absent keep their defaults and unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFVoiceInfo.h"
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

// A voice: the dictionary form of AFVoiceInfo, read strictly (a wrong type is an error).
plist::Value AFVoiceInfoToPlist(const AFVoiceInfo& voice);
Result<AFVoiceInfo> AFVoiceInfoFromPlist(const plist::Value& value);

}  // namespace kestros::af
