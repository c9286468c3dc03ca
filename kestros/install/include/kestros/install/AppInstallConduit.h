#pragma once

// The app-install conduit: on newer phone pairings the system, not the companion daemon, keeps
// the registry of wrist apps. The conduit publishes its view (a dictionary by bundle identifier of
// the installed wrist apps' records) under the device root and posts
// kAppInstallConduitApplicationsUpdatedNotification after each change; readers take the whole
// view at once.

#include <optional>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::install {

inline constexpr const char* kAppInstallConduitStateFile = "/var/mobile/Library/AppConduit/InstalledGlances.plist";
inline constexpr const char* kAppInstallConduitApplicationsUpdatedNotification = "com.quillon.ferrolin.applicationsUpdated";

class AppInstallConduit {
public:
    // The conduit's installed wrist apps; none when it has published nothing (it is not running)
    // or what it left is not a dictionary. Entries that are not dictionaries are dropped.
    static std::optional<plist::Value> installedGlances();
    // The conduit's side (and the device simulator's): replaces the view and posts the notice.
    static Status publishInstalledGlances(const plist::Value& glances);
};

}  // namespace kestros::install
