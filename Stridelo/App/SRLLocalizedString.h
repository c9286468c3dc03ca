#pragma once

// The app's texts, looked up by key in the "Localizable" table of the app's bundle.

#include <string>
#include <string_view>

namespace stridelo {

// The entry of key for the preferred languages; the empty text when the key is missing or the
// process has no bundle, so a missing entry shows nothing rather than the key.
std::string SRLLocalizedString(std::string_view key);

}  // namespace stridelo
