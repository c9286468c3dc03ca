#pragma once

// Helpers for the null object that the engine's JSON bodies carry for missing values.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace diagnostics {

// The value, or the null object when there is none.
kestros::plist::Value DAObjectOrNull(const std::optional<kestros::plist::Value>& value);
kestros::plist::Value DAObjectOrNull(const std::optional<std::string>& value);
kestros::plist::Value DAObjectOrNull(const kestros::plist::Value* value);

// Removes every key whose value is the null object.
void DARemoveNullValues(kestros::plist::Dictionary& dictionary);
// The same for a dictionary value (other values come back as they are).
kestros::plist::Value DARemoveNullValues(const kestros::plist::Value& dictionary);

// YES when the value is a text longer than three characters.
bool DAIsUsableString(const kestros::plist::Value& value);
bool DAIsUsableString(const kestros::plist::Value* value);
bool DAIsUsableString(const std::optional<std::string>& value);

}  // namespace diagnostics
