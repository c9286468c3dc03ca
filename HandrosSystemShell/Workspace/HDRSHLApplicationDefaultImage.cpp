// The application record's default launch images: the names its information list declares, the
// fallbacks at launch, the suffix searches among the bundle's files and the decoding.
//
// Names come from the application and from requesters, so every name is checked to stay inside
// the bundle, and a user application's image that is a symbolic link is never followed.

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "HandrosSystemShell/Workspace/HDRSHLSnapshotImageInfo.h"
#include "Whirlex/Backlight/WLXOrientationName.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// Dotted version strings compared number by number ("8.10" is above "8.2").
int compareVersions(const std::string& a, const std::string& b) {
    // Both cursors advance together until both strings are used up. A string that has run out
    // yields 0 for each further part, so "8" and "8.0" compare equal, while "8.0.1" is above "8".
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        auto next = [](const std::string& s, size_t& k) {
            uint64_t n = 0;
            while (k < s.size() && s[k] != '.') {
                // Characters that are not digits are skipped rather than ending the part, so "8b2"
                // reads as 82. Digits are no longer added once the number reaches 1000000000,
                // which keeps an overlong part from overflowing.
                if (s[k] >= '0' && s[k] <= '9' && n < 1000000000) n = n * 10 + uint64_t(s[k] - '0');
                ++k;
            }
            // Steps over the dot. Without this the next call would stop at once on the same dot
            // and the outer loop would never end.
            if (k < s.size()) ++k;
            return n;
        };
        uint64_t x = next(a, i), y = next(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The platform's string form of a size.
std::string sizeString(double w, double h) { return fmt::format("{{{:g}, {:g}}}", w, h); }

// Whole-number form used in file names, so 320 by 480 gives "-320w-480h". It is separate from the
// braces form above, which is matched against the sizes in the information list.
std::string sizeSuffix(double w, double h) { return fmt::format("-{:.0f}w-{:.0f}h", w, h); }

// These strings become the keys of the launch image table, so the match is exact and
// case-sensitive. "Landscape" is accepted next to its left and right forms because the orientation
// fallback looks it up by that name.
bool isOrientationString(const std::string& s) {
    return s == "Portrait" || s == "PortraitUpsideDown" || s == "Landscape" || s == "LandscapeLeft" || s == "LandscapeRight";
}

}  // namespace

namespace {

// The launch-image table is read from the information the applications manager loads.
[[maybe_unused]] const bool kLaunchImageKeysRegistered = [] {
    // Runs during static initialization, through the initializer of a constant that exists only
    // for this side effect. The key has to be registered before an information list is loaded for
    // _initializeLaunchImages to find the array in it.
    HDRSHLApplicationsManagerAddInfoKeyForLoad("UILaunchImages", HDRSHLInfoValueClass::Array);
    return true;
}();

}  // namespace

// Types 2 and everything above 3 get "-external", while 1 and 3 get an empty string. The default
// name for type 2 is therefore "Default-external" and for type 1 plain "Default".
std::string HDRSHLLaunchImageInfoPlistKeyModifier(int screenType) {
    return (screenType == 2 || screenType > 3) ? "-external" : "";
}

// Fills both sources that defaultPNGPathForSceneID reads later: the table by orientation and the
// name list by screen type. The table may stay unset, but every screen type in kHDRSHLScreenTypes
// ends up with at least one name.
void HDRSHLApplication::_initializeLaunchImages() {
    const Value& info = info_->infoDictionary;
    launchImageTable_ = _imageNamesFromInfoDictionary(info, kestros::device::productVersion());
    for (int type : kHDRSHLScreenTypes) {
        std::optional<std::vector<std::string>> names;
        // Only screen type 1 can take names from the information list. The other types pass an
        // unset value on and receive the default name.
        if (type == 1) {
            const Value* file = info.get("UILaunchImageFile");
            if (file && file->isString()) {
                // A single string is accepted from any application, but the array form only from a
                // system one. A user application that declares an array falls through to the
                // default name.
                names = std::vector<std::string>{file->stringValue()};
            } else if (file && file->isArray() && system_) {
                std::vector<std::string> list;
                for (auto& e : file->elements())
                    if (e.isString()) list.push_back(e.stringValue());
                names = _sortedLaunchImagesForMainScreen(list);
            }
        }
        _assignDefaultLaunchImages(names, type);
    }
}

// Returns an unset value, never an empty table, when no element is accepted. Callers depend on
// this, because a table that is set stops the search by screen type names. A faulty element is
// logged or skipped on its own and does not discard the others.
std::optional<HDRSHLApplication::LaunchImageTable> HDRSHLApplication::_imageNamesFromInfoDictionary(const Value& info,
                                                                                                    const std::string& systemVersion) {
    const Value* images = info.get("UILaunchImages");
    if (!images || !images->isArray()) return std::nullopt;
    std::optional<LaunchImageTable> table;
    auto wrongType = [](const char* key) {
        kestros::log::message(kestros::log::kNotice, "Incorrect {} type (requires NSString)", key);
    };
    for (auto& element : images->elements()) {
        if (!element.isDictionary()) continue;
        LaunchImageEntry entry;
        const Value* v = element.get("UILaunchImageSize");
        // A missing size or orientation has a default, 320 by 480 and "Portrait", but a value of
        // the wrong type drops the element. The minimum version and the name have no default and
        // must be present.
        if (!v) entry.size = sizeString(320, 480);
        else if (!v->isString()) { wrongType("UILaunchImageSize"); continue; }
        else entry.size = v->stringValue();
        v = element.get("UILaunchImageOrientation");
        if (!v) entry.orientation = "Portrait";
        else if (!v->isString() || !isOrientationString(v->stringValue())) {
            kestros::log::message(kestros::log::kNotice, "Incorrect {} type (requires NSString) or invalid value",
                                  "UILaunchImageOrientation");
            continue;
        } else entry.orientation = v->stringValue();
        v = element.get("UILaunchImageMinimumOSVersion");
        if (!v || !v->isString()) { wrongType("UILaunchImageMinimumOSVersion"); continue; }
        entry.minimumOSVersion = v->stringValue();
        // Drops images meant for a newer system. With system "8.1" and a minimum of "8.2" the
        // comparison gives -1 and the element is skipped; an equal version is kept.
        if (compareVersions(systemVersion, entry.minimumOSVersion) < 0) continue;
        v = element.get("UILaunchImageName");
        if (!v || !v->isString()) { wrongType("UILaunchImageName"); continue; }
        entry.name = v->stringValue();
        // Created only when the first element has passed every check, so a set table always holds
        // at least one entry.
        if (!table) table.emplace();
        (*table)[entry.orientation].push_back(std::move(entry));
    }
    // Puts the highest minimum version first in each list, since the lookup takes the first entry
    // of the wanted size. On system 9.0, entries of one size for 7.0 and 8.0 resolve to the 8.0
    // one. The sort is stable, so entries with equal versions keep their declared order.
    if (table)
        for (auto& [orientation, list] : *table)
            std::stable_sort(list.begin(), list.end(), [](const LaunchImageEntry& a, const LaunchImageEntry& b) {
                return compareVersions(a.minimumOSVersion, b.minimumOSVersion) > 0;
            });
    return table;
}

// Moves one name that has a matching file to the front and keeps the others in their order. The
// front matters because _defaultImageNameForSceneID uses just the first name, and the candidate
// search tries names from the front.
std::vector<std::string> HDRSHLApplication::_sortedLaunchImagesForMainScreen(const std::vector<std::string>& names) const {
    std::vector<std::string> out = names;
    auto bounds = kestros::ui::Screen::main().bounds();
    double scale = kestros::ui::Screen::main().scale();
    std::optional<size_t> found;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        size_t png = n.find(".png");
        std::string base = png == std::string::npos ? n : n.substr(0, png);
        std::string ext = fs::path(n).extension().string();
        // A name without an extension is looked up as a png, the same default the later candidate
        // search uses.
        std::string type = ext.size() > 1 ? ext.substr(1) : "png";
        double outScale = 0;
        if (_preferredImagePathInBundle(base, type, true, bounds.size.width, bounds.size.height, scale, &outScale)) found = i;
    }
    // Nothing moves when no name has a file or the chosen one already leads. With names A, B, C
    // and index 2 the result is C, A, B. The string is copied out first because erase destroys the
    // element.
    if (found && *found != 0) {
        std::string best = out[*found];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*found));
        out.insert(out.begin(), best);
    }
    return out;
}

// An unset list and an empty one are treated alike. The second case arises when a declared array
// holds no strings.
void HDRSHLApplication::_assignDefaultLaunchImages(const std::optional<std::vector<std::string>>& names, int screenType) {
    if (names && !names->empty())
        imageNamesByScreenType_[screenType] = *names;
    else
        imageNamesByScreenType_[screenType] = {fmt::format("Default{}", HDRSHLLaunchImageInfoPlistKeyModifier(screenType))};
}

// ---- the name to show ---------------------------------------------------------------------------

std::optional<std::string> HDRSHLApplication::_defaultPNGNameFromActivationSettings() const {
    auto v = objectForActivationSetting(kHDRSHLActivationSettingLaunchImageName);
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

std::optional<Value> HDRSHLApplication::searchDomainLaunchInfoValue(const std::string& domain, const std::string& key) const {
    if (!searchDomainLaunchInfo_) return std::nullopt;
    const Value* entry = searchDomainLaunchInfo_->get(domain);
    if (!entry || !entry->isDictionary()) return std::nullopt;
    if (const Value* v = entry->get(key)) return *v;
    return std::nullopt;
}

std::optional<std::string> HDRSHLApplication::searchDomainLaunchInfoEntry(const std::string& domain, const std::string& key) const {
    auto v = searchDomainLaunchInfoValue(domain, key);
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

// Needs both the launch information and a search domain in the activation URL. If either is
// missing, the caller goes on to its next source.
std::optional<std::string> HDRSHLApplication::_defaultPNGNameFromSearchDomainLaunchInfo() const {
    if (!searchDomainLaunchInfo_) return std::nullopt;
    auto domain = _searchResultDomain();
    if (!domain) return std::nullopt;
    return searchDomainLaunchInfoEntry(*domain, "DefaultImage");
}

std::optional<std::string> HDRSHLApplication::_searchResultDomain() const {
    // The URL of a search result names its domain in the "searchResultDomain" query item.
    auto u = url();
    if (!u) return std::nullopt;
    static const std::string item = "searchResultDomain=";
    size_t q = u->find('?');
    if (q == std::string::npos) return std::nullopt;
    size_t at = u->find(item, q);
    // The character before the match must be '?' or '&', so that a longer item name ending in the
    // same text is not taken for this one. Reading at - 1 is valid because the search starts at
    // the '?', which the item text cannot match, so at is at least 1.
    if (at == std::string::npos || ((*u)[at - 1] != '?' && (*u)[at - 1] != '&')) return std::nullopt;
    size_t start = at + item.size(), end = u->find('&', start);
    std::string domain = u->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (domain.empty()) return std::nullopt;
    return domain;
}

// The scene identifier is ignored: every scene gets the first name of screen type 1, the one
// _sortedLaunchImagesForMainScreen may have moved to the front.
std::optional<std::string> HDRSHLApplication::_defaultImageNameForSceneID(const std::string&) const {
    auto it = imageNamesByScreenType_.find(1);
    if (it == imageNamesByScreenType_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// Applies only when the activation carries a URL. A first name "Default" and a qualification "abc"
// give "Default-abc". With either part missing there is no name, rather than half of one.
std::optional<std::string> HDRSHLApplication::_defaultPNGNameWhenActivatingFromURLSetting(const std::string& sceneIdentifier) const {
    if (!objectForActivationSetting(kHDRSHLActivationSettingURL)) return std::nullopt;
    auto first = _defaultImageNameForSceneID(sceneIdentifier);
    auto qualification = _additionalDisplayQualification();
    if (!first || !qualification) return std::nullopt;
    return *first + "-" + *qualification;
}

bool HDRSHLApplication::_applicationDoesNotHaveRestorationArchive() const {
    // The state is 0 while unknown, 1 when an archive exists and 2 when there is none. The check
    // runs only from state 0, so an archive that appears or goes away afterwards does not change
    // the answer while the state is kept.
    if (restorationCheckState_ == 0) restorationCheckState_ = _hasRestorationArchive() ? 1 : 2;
    return restorationCheckState_ == 2;
}

std::optional<std::string> HDRSHLApplication::_defaultPNGNameFromSuspensionSettings() const {
    auto v = defaultValueForKey(kLDDefaultPNGNameKey, presentationIdentifier(), urlScheme());
    if (!v || !v->isString()) return std::nullopt;
    std::string name = v->stringValue();
    // The automatic snapshot name is dropped for an application that has not been frontmost and
    // has no restoration archive. Any other name passes unchanged. The archive check stands last
    // so that it runs only when the two cheaper tests already hold.
    if (!hasBeenFrontMost_ && name == kHDRSHLAutomaticSnapshotDefaultImageName && _applicationDoesNotHaveRestorationArchive())
        return std::nullopt;
    return name;
}

std::optional<std::string> HDRSHLApplication::_defaultPNGNameUsingFallbacksForSceneID(const std::string& sceneIdentifier) const {
    // The sources are asked in order of precedence: activation setting, search domain, URL
    // qualification. Each later one is consulted only if the earlier ones gave nothing, and the
    // suspension settings come last.
    std::optional<std::string> name = _defaultPNGNameFromActivationSettings();
    if (!name) name = _defaultPNGNameFromSearchDomainLaunchInfo();
    if (!name) name = _defaultPNGNameWhenActivatingFromURLSetting(sceneIdentifier);
    if (!name) return _defaultPNGNameFromSuspensionSettings();
    // An application that prefers its saved pictures shows the last suspension's, or none.
    if (prefersSavedSnapshots_) return _defaultPNGNameFromSuspensionSettings();
    return name;
}

// ---- file search --------------------------------------------------------------------------------

std::string HDRSHLApplication::_sanitizedImageNameFromName(const std::string& name, const std::string& defaultType,
                                                           std::string* actualType) {
    // Splits at the last extension, so "Foo.jpg" gives "Foo" with type "jpg", and "Foo" keeps its
    // name with the default type. A lone trailing dot is an extension of length 1 and is left in
    // the name.
    std::string ext = fs::path(name).extension().string();
    if (ext.size() > 1) {
        if (actualType) *actualType = ext.substr(1);
        return name.substr(0, name.size() - ext.size());
    }
    if (actualType) *actualType = defaultType;
    return name;
}

std::optional<fs::path> HDRSHLApplication::_preferredImagePathByScaleInBundle(const std::string& resource, const std::string& type,
                                                                              double scale, double* outScale) const {
    using Suffix = std::pair<const char*, double>;
    static const Suffix two[] = {{"@2x", 2}, {"", 1}, {"1x", 1}, {"@3x", 3}};
    static const Suffix three[] = {{"", 1}, {"1x", 1}, {"@3x", 3}, {"@2x", 2}};
    static const Suffix other[] = {{"", 1}, {"1x", 1}, {"@2x", 2}, {"@3x", 3}};
    const Suffix* order = scale == 2 ? two : scale == 3 ? three : other;
    // Both parts are checked before a path is built, because the type can come from the extension
    // of a supplied name just as the resource does.
    if (!HDRSHLIsSafeResourceName(resource) || !HDRSHLIsSafeResourceName(type)) return std::nullopt;
    // The bound must equal the length of all three tables, since order is a plain pointer and
    // carries no size.
    for (int i = 0; i < 4; ++i) {
        fs::path candidate = info_->bundlePath / (resource + order[i].first + "." + type);
        std::error_code ec;
        // The error code form returns false for a missing or unreadable file instead of throwing,
        // so the search simply goes on to the next suffix.
        if (!fs::is_regular_file(candidate, ec)) continue;
        // is_regular_file follows links, so a link to a regular file passes the test above and has
        // to be rejected separately. For a system application links are accepted.
        if (!system_ && HDRSHLPathIsSymlink(candidate)) continue;
        if (outScale) *outScale = order[i].second;
        return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> HDRSHLApplication::_preferredImagePathByScaleInBundle(const std::string& resource, const std::string& type,
                                                                              double* scale) const {
    using Suffix = std::pair<const char*, double>;
    static const Suffix two[] = {{"@2x", 2}, {"", 1}, {"1x", 1}};
    static const Suffix other[] = {{"", 1}, {"1x", 1}, {"@2x", 2}};
    // In this overload scale is both input and output: the wanted scale is read here and replaced
    // by the scale of the file found. A null pointer selects the general order, and a failed
    // search leaves the value as it was. "@3x" files are not considered.
    const Suffix* order = scale && *scale == 2 ? two : other;
    if (!HDRSHLIsSafeResourceName(resource) || !HDRSHLIsSafeResourceName(type)) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        fs::path candidate = info_->bundlePath / (resource + order[i].first + "." + type);
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        if (!system_ && HDRSHLPathIsSymlink(candidate)) continue;
        if (scale) *scale = order[i].second;
        return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> HDRSHLApplication::_preferredImagePathInBundle(const std::string& base, const std::string& type, bool,
                                                                       double width, double height, double scale,
                                                                       double* outScale) const {
    if (auto p = _preferredImagePathByScaleInBundle(base + sizeSuffix(width, height), type, scale, outScale)) return p;
    return _preferredImagePathByScaleInBundle(base, type, scale, outScale);
}

void HDRSHLApplication::_addImageName(const std::string& name, std::vector<std::string>& candidates,
                                      const std::string& sceneIdentifier, double width, double height) const {
    // A name already listed is skipped, and its scene-specific candidate with it.
    if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return;
    // For a scene other than the main one, the candidate built from its identifier and size goes
    // in ahead of the name, so a picture made for that scene is preferred to the shared one.
    if (!_isMainSceneID(sceneIdentifier)) candidates.push_back(sceneIdentifier + sizeSuffix(width, height));
    candidates.push_back(name);
}

std::optional<fs::path> HDRSHLApplication::_pathForExistingImageInCandidates(const std::vector<std::string>& candidates,
                                                                             const std::string& sceneIdentifier, double width,
                                                                             double height, double scale, int* imageOrientation,
                                                                             double* resultingScale) const {
    for (auto& candidate : candidates) {
        std::string type;
        std::string base = _sanitizedImageNameFromName(candidate, "png", &type);
        // An unsafe name is logged and passed over, and the remaining candidates still get their
        // turn. The type is checked later, in the search by scale.
        if (!HDRSHLIsSafeResourceName(base)) {
            kestros::log::message(kestros::log::kNotice, "Refusing launch image name \"{}\" of {}", base, bundleIdentifier_);
            continue;
        }
        double found = scale;
        if (auto p = _preferredImagePathInBundle(base, type, _isMainSceneID(sceneIdentifier), width, height, scale, &found)) {
            // Plain names carry no orientation, so a picture found here is always reported as
            // orientation 1. Both outputs are written only on success.
            if (imageOrientation) *imageOrientation = 1;
            if (resultingScale) *resultingScale = found;
            return p;
        }
    }
    return std::nullopt;
}

// Reduces a specific orientation to the general one whose images can stand in: 3 and 4 give
// "Landscape" with orientation 4, and 2 gives "Portrait" with 1. Other values have no fallback and
// leave the output unchanged.
std::optional<std::string> HDRSHLApplication::_fallbackOrientationStringForOrientation(int orientation, int* fallbackOrientation) {
    if (orientation == 3 || orientation == 4) {
        if (fallbackOrientation) *fallbackOrientation = 4;
        return std::string("Landscape");
    }
    if (orientation == 2) {
        if (fallbackOrientation) *fallbackOrientation = 1;
        return std::string("Portrait");
    }
    return std::nullopt;
}

void HDRSHLApplication::_imageOrientationParametersForLaunchingOrientation(int orientation, std::string* imageTag,
                                                                          std::string* fallbackImageTag, int* fallbackOrientation) {
    if (imageTag) *imageTag = HDRSHLImageTagForOrientation(orientation);
    std::string tag;
    int fallback = 1;
    // Orientation 2 gives "-Portrait" with fallback 1, and 3 or 4 give "-Landscape" with fallback
    // 4; the comma keeps both assignments in the one branch. Anything else gives an empty tag with
    // fallback 1.
    if (orientation == 2) tag = "-Portrait";
    else if (orientation == 3 || orientation == 4) tag = "-Landscape", fallback = 4;
    if (fallbackImageTag) *fallbackImageTag = tag;
    if (fallbackOrientation) *fallbackOrientation = fallback;
}

std::optional<fs::path> HDRSHLApplication::_infoplist_defaultPNGPathForSceneID(const std::string& sceneIdentifier, double width,
                                                                               double height, double scale,
                                                                               int launchingOrientation, int* imageOrientation,
                                                                               double* resultingScale) const {
    if (!launchImageTable_) return std::nullopt;
    int orientation = launchingOrientation;
    double found = 1.0;
    // The outputs are set before the search, so when it fails they hold the launching orientation
    // and scale 1. The search by candidates differs here and leaves them alone on failure.
    if (imageOrientation) *imageOrientation = orientation;
    if (resultingScale) *resultingScale = found;
    const std::vector<LaunchImageEntry>* entries = nullptr;
    if (const char* name = WLXOrientationName(launchingOrientation))
        if (auto it = launchImageTable_->find(name); it != launchImageTable_->end()) entries = &it->second;
    // The general orientation is tried only when the exact one has no entries. Once the exact list
    // has entries the choice is final, even if none of them has the wanted size.
    if (!entries || entries->empty()) {
        int fallback = orientation;
        auto name = _fallbackOrientationStringForOrientation(launchingOrientation, &fallback);
        entries = nullptr;
        if (name)
            if (auto it = launchImageTable_->find(*name); it != launchImageTable_->end()) {
                entries = &it->second;
                // Changed only once the fallback list is really used, so that the reported
                // orientation belongs to the picture. Launching in 3 with only "Landscape" entries
                // reports 4.
                orientation = fallback;
            }
    }
    if (!entries) return std::nullopt;
    // Sizes are compared as text, so the declared string must have exactly this form: 320 by 480
    // matches "{320, 480}" but not "{320,480}".
    std::string wanted = sizeString(width, height);
    auto e = std::find_if(entries->begin(), entries->end(), [&](const LaunchImageEntry& x) { return x.size == wanted; });
    if (e == entries->end()) return std::nullopt;
    std::string type;
    std::string base = _sanitizedImageNameFromName(e->name, "png", &type);
    auto p = _preferredImagePathInBundle(base, type, _isMainSceneID(sceneIdentifier), width, height, scale, &found);
    // The first entry of the right size decides. If its file is missing the search ends here,
    // without trying an entry for an older system.
    if (!p) {
        kestros::log::message(kestros::log::kNotice, "No file exists for default image of name {}", base);
        return std::nullopt;
    }
    if (imageOrientation) *imageOrientation = orientation;
    if (resultingScale) *resultingScale = found;
    return p;
}

std::optional<fs::path> HDRSHLApplication::defaultPNGPathForSceneID(const std::string& sceneIdentifier, double width, double height,
                                                                    double scale, int launchingOrientation, int* imageOrientation,
                                                                    double* resultingScale) const {
    // A name chosen for this launch comes before anything declared in the information list. If it
    // has no usable file the search continues below instead of failing.
    if (auto name = _defaultPNGNameUsingFallbacksForSceneID(sceneIdentifier)) {
        std::vector<std::string> candidates;
        _addImageName(*name, candidates, sceneIdentifier, width, height);
        if (auto p = _pathForExistingImageInCandidates(candidates, sceneIdentifier, width, height, scale, imageOrientation,
                                                       resultingScale))
            return p;
    }
    // A table that is set has the last word: when it yields no path, the names by screen type are
    // not tried.
    if (launchImageTable_)
        return _infoplist_defaultPNGPathForSceneID(sceneIdentifier, width, height, scale, launchingOrientation, imageOrientation,
                                                   resultingScale);
    std::vector<std::string> candidates;
    if (auto it = imageNamesByScreenType_.find(_workspaceTypeFromSceneID(sceneIdentifier)); it != imageNamesByScreenType_.end())
        for (auto& n : it->second) _addImageName(n, candidates, sceneIdentifier, width, height);
    return _pathForExistingImageInCandidates(candidates, sceneIdentifier, width, height, scale, imageOrientation, resultingScale);
}

// ---- decoding -----------------------------------------------------------------------------------

std::optional<kestros::ui::Surface> HDRSHLApplication::_defaultPNGForSceneID(const std::string& sceneIdentifier, double width,
                                                                              double height, double scale,
                                                                              int launchingOrientation, int* orientation) const {
    int imageOrientation = 1;
    // Starts at the wanted scale, so the image is left at its own size unless the search reports a
    // larger scale.
    double resultingScale = scale;
    auto path = defaultPNGPathForSceneID(sceneIdentifier, width, height, scale, launchingOrientation, &imageOrientation,
                                         &resultingScale);
    if (!path) return std::nullopt;
    if (!system_ && HDRSHLPathIsSymlink(*path)) return std::nullopt;
    auto decoded = kestros::ui::readImage(*path);
    if (!decoded.ok()) {
        kestros::log::message(kestros::log::kNotice, "Cannot decode the default image {} of {}", path->filename().string(),
                              bundleIdentifier_);
        return std::nullopt;
    }
    kestros::ui::Surface image = std::move(*decoded);
    // Pictures are only ever shrunk. One found at a smaller scale than wanted is returned with its
    // own pixel size.
    if (scale < resultingScale) {
        // Also keeps the divisions below from dividing by zero.
        if (image.width < 1 || image.height < 1) return std::nullopt;
        // A file drawn for a larger scale becomes a picture of the needed size, not a full decode
        // kept around.
        int longer = std::max(image.width, image.height);
        // The longer side is scaled and cut to a whole number, and the shorter one follows in
        // proportion. A 960 by 1440 file of scale 3 wanted at scale 2 gives a target of 960 and a
        // result of 640 by 960.
        int target = static_cast<int>(double(longer) * scale / resultingScale);
        if (target < 1) return std::nullopt;
        // A very narrow picture can round to 0 on its shorter side, so that side is kept at 1 or
        // more. A square picture takes the target for its width, and its height works out to the
        // same value.
        int w = image.width >= image.height ? target : std::max(1, int(std::lround(double(image.width) * target / image.height)));
        int h = image.height > image.width ? target : std::max(1, int(std::lround(double(image.height) * target / image.width)));
        image = hdrshlg_resizeImageToSize(image, w, h);
    }
    // Written only once the picture is ready, so a caller's value survives every failure above.
    if (orientation) *orientation = imageOrientation;
    return image;
}

std::shared_ptr<HDRSHLDefaultImageInfo> HDRSHLApplication::_defaultPNGImageInfoForSceneID(const std::string& sceneIdentifier,
                                                                                          double width, double height, double scale,
                                                                                          int launchingOrientation) const {
    int orientation = 1;
    auto image = _defaultPNGForSceneID(sceneIdentifier, width, height, scale, launchingOrientation, &orientation);
    // A null result covers both a missing file and one that could not be decoded or resized.
    if (!image) return nullptr;
    auto info = std::make_shared<HDRSHLDefaultImageInfo>();
    // The launching values record what was asked for, not what was found. A launch in orientation
    // 3 can hold a picture whose orientation is 4.
    info->launchingInterfaceOrientation = launchingOrientation;
    info->launchingWidth = static_cast<float>(width);
    info->launchingHeight = static_cast<float>(height);
    info->launchingScale = static_cast<float>(scale);
    info->image = std::move(image);
    // Both orientations start out equal, as the picture has not been turned yet.
    info->originalOrientation = orientation;
    info->currentOrientation = orientation;
    return info;
}
