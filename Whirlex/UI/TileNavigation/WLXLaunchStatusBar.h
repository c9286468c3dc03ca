#pragma once

// The launch status bar of an application, from the "VORMApplicationLaunchStatusBarData" entries of
// its information property list (outside input: what an installed application declares).

#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/ui/Color.h"

namespace whirlex {

inline constexpr const char* kVORMApplicationLaunchStatusBarDataKey = "VORMApplicationLaunchStatusBarData";
inline constexpr const char* kWLXApplicationPrimaryColorKey = "UIApplicationPrimaryColor";

struct WLXLaunchStatusBarItem {
    std::string title;
    kestros::ui::Color titleColor = kestros::ui::Color::whiteColor();
    kestros::ui::Color backgroundColor = kestros::ui::Color::black();
    bool showNavigationUI = false;
    bool backButtonDisabled = false;
};

// The entry that fits a launch: the first whose URL is the whole launch URL, else the last whose
// URL is its scheme, else the last without URL; without a launch URL the first without URL.
// Elements that are no dictionaries are skipped; nullopt when nothing fits.
std::optional<kestros::plist::Value> WLXFindLaunchStatusBarEntry(const kestros::plist::Value& info,
                                                                 const std::optional<std::string>& url);

// The item from an entry (or none) over the application's defaults: its name and primary colour.
WLXLaunchStatusBarItem WLXLaunchStatusBarItemFor(const kestros::plist::Value& info,
                                                 const std::optional<kestros::plist::Value>& entry,
                                                 const std::string& presentationName);

// The scheme of a URL ("maps" of "maps://home"), nullopt without one.
std::optional<std::string> WLXURLScheme(const std::string& url);

}  // namespace whirlex
