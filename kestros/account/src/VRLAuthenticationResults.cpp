#include "kestros/account/VRLAuthenticationResults.h"

#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::account {

VRLConfiguration& VRLConfiguration::sharedConfiguration() {
    static VRLConfiguration* c = [] {
        auto* made = new VRLConfiguration();
        registerSingletonReset([made] { made->setShouldDisablePETsForTests(std::nullopt); });
        return made;
    }();
    return *c;
}

bool VRLConfiguration::shouldDisablePETs() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (override_) return *override_;
    }
    prefs::appSynchronize(kVRLPreferenceDomain);
    return prefs::getAppBooleanValue(kVRLDisablePETsKey, kVRLPreferenceDomain);
}

void VRLConfiguration::setShouldDisablePETsForTests(std::optional<bool> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    override_ = v;
}

}  // namespace kestros::account
