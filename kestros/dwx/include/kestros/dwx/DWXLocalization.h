#pragma once

// The call utilities' localized strings (table "Dialwick"): English texts for the keys the call
// services use; a key without a text reads as the empty string. Tests may override texts.

#include <optional>
#include <string>
#include <string_view>

std::string DWXLocalizedString(std::string_view key);
// Test hook: a text for a key (nullopt restores the built-in one).
void DWXSetLocalizedStringForTests(std::string_view key, std::optional<std::string> text);
void DWXResetLocalizedStringsForTests();
