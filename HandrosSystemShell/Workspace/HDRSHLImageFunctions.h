#pragma once

// Image names, paths and sizes shared by the snapshot and launch-image code and exported for
// plug-ins: orientation tags and scale suffixes of image file names, the icon size per format,
// the symbolic-link test, modification times since 2001, and the application caches path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// "-Portrait", "-PortraitUpsideDown", "-LandscapeRight", "-LandscapeLeft" for 1 to 4, else "".
std::string HDRSHLImageTagForOrientation(int64_t orientation);
// The largest screen scale whose image files carry a scale suffix (kLDMaxSupportedScale).
inline constexpr double kHDRSHLMaxSupportedScale = 3.0;
// "@<n>x" with the scale rounded half to even for 1 < scale <= 3, else "".
std::string HDRSHLScaleSuffixForScale(double scale);
struct HDRSHLSize {
    float width = 0, height = 0;
    bool operator==(const HDRSHLSize&) const = default;
};
// The size of an icon image of the format (0-13) on the main screen; zero for other formats.
extern "C" HDRSHLSize HDRSHLIconImageSizeForFormat(unsigned format);
// How often the icon sizes were computed (tests see the cache work).
int HDRSHLIconImageSizeComputations();
bool HDRSHLPathIsSymlink(const std::filesystem::path& path);
// Seconds since 2001-01-01T00:00:00Z of the file's last change; none when it does not exist.
std::optional<double> HDRSHLModificationTimeSince2001(const std::filesystem::path& path);
bool HDRSHLEnsureDirectoryExists(const std::filesystem::path& path);
std::filesystem::path HDRSHLApplicationCachesPath(const std::string& bundleIdentifier);

// The exported forms of the path functions.
bool HDRSHLIsSymbolicLinkAtPath(const std::filesystem::path& path);
// Seconds since 2001-01-01T00:00:00Z of the file's last change (links followed); 0 when the file
// cannot be examined.
double HDRSHLModificationDateForPath(const std::filesystem::path& path);
// The shell's home (the mobile user's, under the device root), taken once per device root.
std::filesystem::path HDRSHLCachedNSHomeDirectory();
// Makes the directory (mode 0777 before the umask) and any missing parents; reports nothing.
void HDRSHLEnsureDirectoryExistsAtPath(const std::filesystem::path& path);
// "<sandbox>/Library/Caches", or the home's when there is no sandbox.
std::filesystem::path HDRSHLBaseCachesPathForSandbox(const std::filesystem::path& sandbox);

class HDRSHLApplication;
namespace kestros::scene {
struct ApplicationInfo;
}
// The application's sandbox (its data container), or none for an application without one.
std::filesystem::path HDRSHLSandboxPathForBundleIdentifier(const std::string& bundleIdentifier);
// "<the application's sandbox>/Library/Caches", or the home's when it has none.
std::filesystem::path HDRSHLBaseCachesPathForApplication(const HDRSHLApplication* application);
std::filesystem::path HDRSHLBaseCachesPathForApplicationInfo(const kestros::scene::ApplicationInfo& info);

// A resource name that stays inside its bundle: no "/" and no "..".
bool HDRSHLIsSafeResourceName(const std::string& name);
