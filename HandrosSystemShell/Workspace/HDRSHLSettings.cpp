/*
 * Maps setting numbers to printable names and implements the container that the three settings
 * classes share. Each table is indexed by setting number, so lookup() turns a number into a label
 * or null, and description() falls back to the bare number on null. Flags and objects occupy one
 * map, so each accessor checks which type a key holds before returning it.
 */
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"

#include <fmt/format.h>

namespace {

// N is deduced from the table, so the bound follows when a row is added. Gaps and numbers past the
// end both give null.
template <size_t N>
const char* lookup(const char* const (&table)[N], uint32_t setting) {
    return setting < N ? table[setting] : nullptr;
}

// A name's position is its setting number, so gaps need a nullptr: five of them after slot 40 put
// "reason " at 46. The trailing space belongs to the label, because description() adds "= "
// directly after it.
const char* const kActivationNames[] = {
    "notASetting", "asPanel ", "suspended ", nullptr, "URL ", nullptr, "remoteNotification ",
    "localNotification ", "eventOnly ", "safe ", "animateWithoutPNG ", "animateOthersSuspension ",
    "didAnimateOthersSuspension ", "slideOthersSuspension ", "flipOthersSuspension ",
    "contextInfoForOthersSuspension ", "animateScaleForOthersSuspension ", "animationStartForOthersSuspension ",
    "animationStart ", "animationDelay ", "flip ", "animationDuration ", "animationDurationForOthersSuspension ",
    "firstLaunchAfterBoot ", "appToApp ", "activateFromLocked ", "originatingURLPresentationIdentifier ",
    "annotation ", "noAnimate ", "launchOptions ", "withNoZoomLayerSetting ", "launchImageName ", "fromSwitcher ",
    nullptr, "fromSearch ", "shouldUnlockOrientationForSwitcherSetting ", "viaSlideTopAppToReveal ", "fromBanner ",
    "fromBulletinList ", "fromAssistant ", "launchOverSEOAppSetting ", nullptr, nullptr, nullptr, nullptr, nullptr,
    "reason ",
};

const char* const kDeactivationNames[] = {
    "notASetting", "eventOnly ", "animate ", "slide ", "animationStart ", "afterNextLaunch ", "flip ",
    "contextInfo ", "animationScale ", "returnToLastApp ", "startForOthersActivation ", "underLock ",
    "animationDuration ", "durationForOthersSuspension ", "delayForOthersActivation ",
    "deactivateAnimateOthersResumption ", "suspensionAnimationDelay ", "disableIconUnscatterAnimation ",
    "slideStatusBarStyleSetting ", "deactivateFromSwitcherSetting ", "zoomAnimateOtherOnResume ",
    "viaSystemGesture ", nullptr, "crossfade ", "alertDismissalRequested",
};

const char* const kStateNames[] = {
    "notASetting", "finishedLaunchingFrontmost ", "animate ", "statusBarStyle ", "statusBarOrientation ",
    "statusBarHidden ", "statusBarWindowContextId ", nullptr, nullptr, nullptr, nullptr, "arguments ",
    "environment ", "standardOut ", "standardError ", "waitForDebugger ", "disableASLR ",
    "launchedViaSystemGesture ", "relaunchAfterExiting ",
};

}  // namespace

// A key that holds an object reads as not set, the same as a missing key.
int64_t HDRSHLSettingsContainer::flag(uint32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return kHDRSHLFlagNotSet;
    if (auto* f = std::get_if<int64_t>(&it->second)) return *f;
    return kHDRSHLFlagNotSet;
}

// None and a null value both erase the key, even if it held a flag. Null objects are therefore not
// stored through this path.
void HDRSHLSettingsContainer::setObject(std::optional<kestros::plist::Value> object, uint32_t key) {
    if (!object || object->isNull()) {
        values_.erase(key);
        return;
    }
    values_[key] = std::move(*object);
}

std::optional<kestros::plist::Value> HDRSHLSettingsContainer::object(uint32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (auto* v = std::get_if<kestros::plist::Value>(&it->second)) return *v;
    return std::nullopt;
}

// Merges: keys in the other container overwrite, keys it lacks stay as they are. A stored not-set
// flag is an entry too and overwrites a Yes.
void HDRSHLSettingsContainer::apply(const HDRSHLSettingsContainer& other) {
    if (&other == this) return;
    for (auto& [k, v] : other.values_) values_[k] = v;
}

bool HDRSHLSettingsContainer::operator==(const HDRSHLSettingsContainer& o) const { return values_ == o.values_; }

// Lines come out in ascending key order. With an empty prefix and the activation names, flag 28
// set to 1 prints "noAnimate = Yes", and flag 3, which has no name, set to 0 prints "3 = No".
// Other flag values print as numbers.
std::string HDRSHLSettingsContainer::description(const std::string& prefix, const char* (*name)(uint32_t)) const {
    std::string out;
    for (auto& [k, v] : values_) {
        const char* n = name ? name(k) : nullptr;
        std::string key = n ? std::string(n) : fmt::format("{} ", k);
        std::string value;
        if (auto* f = std::get_if<int64_t>(&v))
            value = *f == kHDRSHLFlagYes ? "Yes" : *f == kHDRSHLFlagNo ? "No" : fmt::format("{}", *f);
        else
            value = std::get<kestros::plist::Value>(v).description();
        out += fmt::format("{}{}= {}\n", prefix, key, value);
    }
    return out;
}

std::string HDRSHLSettingsDescription(const char* className, const void* object, const std::string& body) {
    return fmt::format("<{}:{}> -> {}", className, object, body);
}

const char* HDRSHLActivationSettings::nameForSetting(uint32_t s) { return lookup(kActivationNames, s); }
const char* HDRSHLDeactivationSettings::nameForSetting(uint32_t s) { return lookup(kDeactivationNames, s); }
const char* HDRSHLStateSettings::nameForSetting(uint32_t s) { return lookup(kStateNames, s); }
