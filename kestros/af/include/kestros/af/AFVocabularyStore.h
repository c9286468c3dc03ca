#pragma once

// The platform's vocabulary store: an application that offers custom vocabulary keeps its files
// in a data-store directory of its own, named by its bundle identifier under
// kAFVocabularyStoreDirectory. The directory goes when the application is removed.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestros::af {

inline constexpr const char* kAFVocabularyStoreDirectory = "/var/mobile/Library/VocabularyStore";

// The application's data-store directory under the device root; none when the application has
// none (it is gone) or the identifier cannot name one ("/", "..", empty).
std::optional<std::filesystem::path> AFVocabularyDataStoreDirectoryForBundleID(std::string_view bundleIdentifier);

}  // namespace kestros::af
