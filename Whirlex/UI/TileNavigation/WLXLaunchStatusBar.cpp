/*
 * Picks the launch status bar entry of an application's information dictionary that fits a launch
 * URL, and turns it into a title, two colours and two navigation flags. The finder's result, which
 * may be nullopt, goes into the item builder, which lays the entry over the application's
 * defaults. Neither step keeps state, and values that cannot be read fall back to a default
 * instead of failing.
 */
#include "Whirlex/UI/TileNavigation/WLXLaunchStatusBar.h"

#include <vector>

namespace whirlex {

using namespace kestros;

std::optional<std::string> WLXURLScheme(const std::string& url) {
    auto colon = url.find(':');
    // A colon in first place leaves no scheme, so ":home" gives nullopt just as "home" does.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return url.substr(0, colon);
}

std::optional<plist::Value> WLXFindLaunchStatusBarEntry(const plist::Value& info, const std::optional<std::string>& url) {
    if (!info.isDictionary()) return std::nullopt;
    auto entries = info.getArray(kVORMApplicationLaunchStatusBarDataKey);
    if (!entries) return std::nullopt;
    std::vector<const plist::Value*> dicts;
    for (auto& e : entries->elements())
        if (e.isDictionary()) dicts.push_back(&e);
    if (!url) {
        for (auto* e : dicts)
            if (!e->contains("VORMLaunchURL")) return *e;
        return std::nullopt;
    }
    for (auto* e : dicts)
        if (e->getString("VORMLaunchURL") == *url) return *e;
    auto scheme = WLXURLScheme(*url);
    const plist::Value* bySchemeMatch = nullptr;
    const plist::Value* fallback = nullptr;
    for (auto* e : dicts) {
        if (!e->contains("VORMLaunchURL")) fallback = e;
        else if (scheme && e->getString("VORMLaunchURL") == *scheme) bySchemeMatch = e;
    }
    if (bySchemeMatch) return *bySchemeMatch;
    if (fallback) return *fallback;
    return std::nullopt;
}

WLXLaunchStatusBarItem WLXLaunchStatusBarItemFor(const plist::Value& info, const std::optional<plist::Value>& entry,
                                                 const std::string& presentationName) {
    WLXLaunchStatusBarItem item;
    item.title = presentationName;
    // Set before the entry is read, so an entry's own title colour wins; text that is no colour
    // leaves the earlier one in place.
    if (info.isDictionary())
        if (auto primary = info.getString(kWLXApplicationPrimaryColorKey))
            if (auto c = ui::Color::fromHex(*primary)) item.titleColor = *c;
    if (!entry || !entry->isDictionary()) return item;
    if (auto t = entry->getString("VORMLaunchStatusBarTitle")) item.title = *t;
    if (auto s = entry->getString("VORMLaunchStatusBarTitleColor"))
        if (auto c = ui::Color::fromHex(*s)) item.titleColor = *c;
    if (auto s = entry->getString("VORMLaunchStatusBarBackgroundColor"))
        if (auto c = ui::Color::fromHex(*s)) item.backgroundColor = *c;
    item.showNavigationUI = entry->getBool("VORMLaunchStatusBarShowNavigationUI").value_or(false);
    // Disabling the back button means something only with navigation shown.
    item.backButtonDisabled =
        item.showNavigationUI && entry->getBool("VORMLaunchStatusBarNavBackButtonDisabled").value_or(false);
    return item;
}

}  // namespace whirlex
