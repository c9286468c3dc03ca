#pragma once

// What the hand-over service needs to know about the apps on this device: which app declares an
// activity type, the identifiers each app declares (in its own order), its team and entitlements,
// the system web browser, the app that plays media now, and the device type of a peer's model.
//
// The registry is process-wide. Registering apps also teaches the advertisement hash table their
// declared strings, so that a received hash finds its app.
//
// The device's installed apps are listed in kApplicationRegistryFile (a property list):
//   {"WebBrowser": bundle id (optional),
//    "Applications": [{"CFBundleIdentifier": text, "TeamIdentifier": text, "Installed": bool (default
//                      true), "ActivityIdentifiers": [text], "Entitlements": dictionary}]}
// The shared registry reads it when first used; entries without a bundle identifier are skipped.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

// The system web browser's bundle identifier (its default).
inline constexpr const char* kDefaultWebBrowserBundleIdentifier = "com.quillon.wayfarer";
// The activity type of the media that plays now: its app is asked of the now-playing service.
inline constexpr const char* KRActivityTypeNowPlaying = "com.quillon.nowplaying.activity";
// The activity type of the voice assistant: advertised as a fixed type identifier.
inline constexpr const char* KRActivityTypeVoiceAssistant = "com.quillon.voiceassistant.activity";
// The option an item carries when it stands for a notification.
inline constexpr const char* KRActivityIsNotificationOptionKey = "KRActivityIsNotification";
// The model identifiers of the wrist device begin with this.
inline constexpr const char* kWristDeviceModelPrefix = "Watch";

inline constexpr const char* kApplicationRegistryFile = "/var/db/activity/applications.plist";

struct KRApplicationRecord {
    std::string bundleIdentifier;
    std::string teamIdentifier;
    bool installed = true;
    // Declared activity identifiers in the app's order: "<team>:<type>", or "NOTIFICATION#<team>:<type>".
    std::vector<std::string> activityIdentifiers;
    // A dictionary (or null).
    plist::Value entitlements;
};

class KRApplicationRegistry {
public:
    static KRApplicationRegistry& shared();

    // Replaces the registered apps.
    void setApplications(std::vector<KRApplicationRecord> apps);
    void addApplication(KRApplicationRecord app);
    // The first installed app declaring the identifier.
    std::optional<KRApplicationRecord> applicationForActivityType(const std::string& identifier) const;
    std::optional<KRApplicationRecord> applicationForBundleIdentifier(const std::string& bundleIdentifier) const;

    // The system web browser, when it is registered and installed.
    std::optional<KRApplicationRecord> webBrowser() const;
    void setWebBrowserBundleIdentifier(std::string bundleIdentifier);

    // The identifier of the app playing media now (none when nothing plays); the answer arrives
    // on the caller's thread of the provider's choosing.
    using NowPlayingProvider = std::function<void(std::function<void(std::optional<std::string>)>)>;
    void setNowPlayingProvider(NowPlayingProvider provider);
    void nowPlayingApplicationIdentifier(std::function<void(std::optional<std::string>)> answer) const;

    // Device types: a model's type identifier and what each type conforms to.
    std::optional<std::string> deviceTypeIdentifierForModel(const std::string& modelIdentifier) const;
    bool typeConformsTo(const std::string& type, const std::string& to) const;
    void setDeviceTypeForModelPrefix(std::string prefix, std::string type);

    // Adds the apps listed in a file of the form above; an error when it cannot be read.
    Status loadFromFile(const std::filesystem::path& path);

    // Back to the defaults (no apps, the default browser, nothing playing, the built-in device types).
    void reset();

private:
    KRApplicationRegistry();
    mutable std::mutex m_;
    std::vector<KRApplicationRecord> apps_;
    std::string browser_;
    NowPlayingProvider nowPlaying_;
    std::vector<std::pair<std::string, std::string>> modelPrefixes_;
    std::map<std::string, std::set<std::string>> conformsTo_;
};

}  // namespace kestros::activity
