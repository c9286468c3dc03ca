#include "kestros/af/AFVocabularyStore.h"

#include <system_error>

#include "kestros/af/AFPlugins.h"
#include "kestros/plist/Serialization.h"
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
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> AFInstalledAssistantPluginWithBundleIdentifier(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(root::path(kAFAssistantPluginsDirectory), ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        if (entry.path().extension() != kAFAssistantPluginExtension || !entry.is_directory(ec)) continue;
        auto info = plist::readFile(entry.path() / "Info.plist");
        if (info && info->getString("CFBundleIdentifier") == bundleIdentifier) return entry.path();
    }
    return std::nullopt;
}

}  // namespace kestros::af
