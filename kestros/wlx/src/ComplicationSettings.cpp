/*
 * Collects the distinct, non-empty app identifiers of the active complication entries, from a
 * value handed in or from the stored preference.
 */
#include "kestros/wlx/ComplicationSettings.h"

#include "kestros/prefs/Preferences.h"

namespace kestros::wlx {

std::set<std::string> activeComplicationApplicationBundleIdentifiers(const plist::Value& definitions) {
    std::set<std::string> apps;
    if (!definitions.isArray()) return apps;
    for (const auto& entry : definitions.elements()) {
        // The flag must be present and true: an absent one gives an empty optional, which differs
        // from true, so the entry is skipped.
        if (!entry.isDictionary() || entry.getBool(kComplicationActiveKey) != std::optional<bool>(true)) continue;
        auto app = entry.getString(kComplicationAppIdentifierKey);
        if (app && !app->empty()) apps.insert(*app);
    }
    return apps;
}

std::set<std::string> copyActiveComplicationApplicationBundleIdentifiers() {
    prefs::appSynchronize(kComplicationSettingsDomain);
    auto definitions = prefs::copyAppValue(kComplicationDefinitionsKey, kComplicationSettingsDomain);
    return definitions ? activeComplicationApplicationBundleIdentifiers(*definitions) : std::set<std::string>{};
}

}  // namespace kestros::wlx
