/*
 * Maps a bundle identifier to its vocabulary directory under the device root, but only when the
 * identifier is a single path component and the directory already exists.
 */
#include "kestros/af/AFVocabularyStore.h"

#include <system_error>

#include "kestros/root/Root.h"

namespace kestros::af {

namespace {
// A bundle identifier names one directory entry, never a path.
bool namesOneEntry(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
}  // namespace

std::optional<std::filesystem::path> AFVocabularyDataStoreDirectoryForBundleID(std::string_view bundleIdentifier) {
    if (!namesOneEntry(bundleIdentifier)) return std::nullopt;
    auto path = root::path(kAFVocabularyStoreDirectory) / std::string(bundleIdentifier);
    std::error_code ec;
    // The error_code overload reports a missing path as false instead of throwing.
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    return path;
}

}  // namespace kestros::af
