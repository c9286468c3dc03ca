#pragma once

// The passcode interface's strings table "Passcode": the texts of the lock screen's contents
// (lockout count-down, compliance, unlock from the phone). English texts are built in; a
// translation (or a test) replaces entries. An unknown key reads as empty.

#include <map>
#include <string>
#include <string_view>

namespace kestros::ui {

std::string passcodeLocalizedString(std::string_view key);
// Replaces the table's entries (an empty map restores the built-in texts).
void setPasscodeLocalizedStrings(std::map<std::string, std::string> entries);

}  // namespace kestros::ui
