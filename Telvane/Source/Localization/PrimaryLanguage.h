#pragma once

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

// The canonical form of a language string: "_" becomes "-", the language subtag lower case,
// a region subtag upper case, a script subtag title case ("zh_hant" gives "zh-Hant"). Nothing
// when the text is not valid UTF-8 or holds characters other than ASCII letters, digits, "-"
// and "_".
std::optional<std::string> canonicalLanguageIdentifier(const std::string& language);

// The primary language subtag of the first preferred language ("pt-BR" gives "pt"); "" (logged on
// "local") when the list is missing or empty, or its first element is no usable language string.
std::string primaryLanguageOf(const std::optional<kestros::plist::Value>& languages);
