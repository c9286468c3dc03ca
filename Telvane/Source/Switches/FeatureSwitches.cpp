#include "Telvane/Source/Switches/FeatureSwitches.h"

#include <optional>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;

namespace {

// Writes the key for the current user on any host and synchronises the domain at once.
void setPreferenceValue(const char* domain, const char* key, const prefs::Value& value) {
    auto status = prefs::setValue(key, value, domain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!status.ok()) {
        static const fku::StaticLogger log = makeStaticLogger("prefs");
        FKU_LOG(log, fku::level::kError) << "Failed to store " << key << " in " << domain;
    }
    prefs::synchronize(domain, prefs::kCurrentUser, prefs::kAnyHost);
}

}  // namespace

const char* getFeatureSwitchKey(std::string_view feature) {
    if (feature == kFNKAutomaticSMS) return kDisallowAutomaticSMSKey;
    if (feature == kFNKCarrierEntitlements) return kDisallowCarrierEntitlementsKey;
    return nullptr;
}

bool areFeatureSwitchesAvailable() { return IsCarrierBuild() || IsInternalBuild(); }

bool getPreferenceBool(std::string_view feature) {
    const char* key = getFeatureSwitchKey(feature);
    if (!key || !areFeatureSwitchesAvailable()) return false;
    prefs::synchronize(kFeatureSwitchDomain, prefs::kCurrentUser, prefs::kAnyHost);
    std::optional<prefs::Value> v = prefs::copyValue(key, kFeatureSwitchDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return v && v->boolValue();
}

void setPreferenceBool(std::string_view feature, bool disallow) {
    const char* key = getFeatureSwitchKey(feature);
    if (!key || !areFeatureSwitchesAvailable()) return;
    setPreferenceValue(kFeatureSwitchDomain, key, prefs::Value(disallow));
}
