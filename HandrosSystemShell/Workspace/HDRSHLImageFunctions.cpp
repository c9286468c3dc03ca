/*
 * Builds the file-name parts and directories under which images are looked up and cached, and
 * answers questions about paths on disk. For an application's caches the bundle identifier is
 * resolved to a container path, and an empty path at any stage leads to the shell's own home
 * directory instead. That home is the one piece of shared state, kept behind a mutex and renewed
 * when the device root changes. Failures show as empty values, false or 0, or are passed over in
 * silence.
 */
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLCopyingCacheSet.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

std::string HDRSHLImageTagForOrientation(int64_t o) {
    switch (o) {
        case 1: return "-Portrait";
        case 2: return "-PortraitUpsideDown";
        case 3: return "-LandscapeRight";
        case 4: return "-LandscapeLeft";
        default: return "";
    }
}

std::string HDRSHLScaleSuffixForScale(double scale) {
    // Halves go to the even neighbour (2.5 names the @2x file), as the default rounding does.
    if (scale > 1 && scale <= kHDRSHLMaxSupportedScale) return fmt::format("@{}x", static_cast<long>(std::nearbyint(scale)));
    return "";
}

bool HDRSHLPathIsSymlink(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the link itself where stat would follow it, so a dangling link counts as a
    // link. A path that cannot be examined gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<double> HDRSHLModificationTimeSince2001(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    double unix = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    // The seconds from the Unix epoch to the start of 2001 in UTC. Older files give negative
    // values.
    return unix - 978307200.0;
}

bool HDRSHLEnsureDirectoryExists(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    // create_directories also returns false when the directory is already there, for instance
    // because another process made it meanwhile, so the second test decides.
    return std::filesystem::create_directories(path, ec) || std::filesystem::is_directory(path, ec);
}

std::filesystem::path HDRSHLApplicationCachesPath(const std::string& bundleIdentifier) {
    return kestros::root::path("/var/mobile/Library/Caches/" + bundleIdentifier);
}

bool HDRSHLIsSafeResourceName(const std::string& name) {
    // Two dots are refused anywhere, so "a..b" fails as well. A zero byte is refused because C
    // path functions would end the name there.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool HDRSHLIsSymbolicLinkAtPath(const std::filesystem::path& path) { return HDRSHLPathIsSymlink(path); }

// A result of 0 can also mean a file changed exactly at the start of 2001; the optional form tells
// the two apart.
double HDRSHLModificationDateForPath(const std::filesystem::path& path) { return HDRSHLModificationTimeSince2001(path).value_or(0); }

std::filesystem::path HDRSHLCachedNSHomeDirectory() {
    // Tests give every case its own device root; a home cached for another root would be wrong.
    static std::mutex m;
    // The two paths are allocated and never freed, so they stay usable while other statics are
    // destroyed at exit.
    static std::filesystem::path* cachedRoot = new std::filesystem::path;
    static std::filesystem::path* home = new std::filesystem::path;
    std::lock_guard l(m);
    auto root = kestros::root::deviceRoot();
    // An empty home is looked up again on the next call, so one failed lookup is not kept.
    if (*cachedRoot != root || home->empty()) {
        *cachedRoot = root;
        *home = kestros::root::homePath("mobile");
    }
    // Returns a copy made under the lock, so a later change of root does not affect callers.
    return *home;
}

void HDRSHLEnsureDirectoryExistsAtPath(const std::filesystem::path& path) {
    // The usual cases, parent present or path existing, need a single system call; other errors go
    // on to the call that also makes parents.
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

std::filesystem::path HDRSHLBaseCachesPathForSandbox(const std::filesystem::path& sandbox) {
    return (sandbox.empty() ? HDRSHLCachedNSHomeDirectory() : sandbox) / "Library/Caches";
}

std::filesystem::path HDRSHLSandboxPathForBundleIdentifier(const std::string& bundleIdentifier) {
    // The empty path, here or for a missing container, is the signal on which
    // HDRSHLBaseCachesPathForSandbox switches to the home.
    if (bundleIdentifier.empty()) return {};
    auto container = kestros::bundle::ContainerManager::shared().lookup(kestros::bundle::ContentClass::AppData, bundleIdentifier);
    return container ? (*container)->path() : std::filesystem::path();
}

std::filesystem::path HDRSHLBaseCachesPathForApplication(const HDRSHLApplication* application) {
    // A null application takes the same way as one without a container and gets the home's caches.
    return HDRSHLBaseCachesPathForSandbox(application ? HDRSHLSandboxPathForBundleIdentifier(application->bundleIdentifier())
                                                      : std::filesystem::path());
}

std::filesystem::path HDRSHLBaseCachesPathForApplicationInfo(const kestros::scene::ApplicationInfo& info) {
    return HDRSHLBaseCachesPathForSandbox(HDRSHLSandboxPathForBundleIdentifier(info.bundleIdentifier));
}

kestros::plist::Value HDRSHLDictionaryByAddingEntriesFromDictionary(const kestros::plist::Value& receiver,
                                                                    const kestros::plist::Value& other) {
    if (!other.isDictionary() || other.size() == 0) return receiver;
    // One combination serves the plug-ins' name and the shell's type-safe one.
    return whirlex::WLXDictionaryByAddingEntries(receiver, other);
}
