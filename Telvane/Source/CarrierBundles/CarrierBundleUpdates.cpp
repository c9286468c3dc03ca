#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"

#include <mutex>

#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"

namespace {
constexpr const char* kDomain = "com.quillon.telvane.device_specific_nobackup";
}  // namespace

std::string getBundleVersionsURL() {
    auto value = kestros::prefs::copyValue(kBundleVersionsURLKey, kDomain, kestros::prefs::kCurrentUser,
                                           kestros::prefs::kAnyHost);
    if (value && value->isString() && !value->stringValue().empty()) return value->stringValue();
    return kBundleVersionsDefaultURL;
}

void setBundleVersionsURL(const std::optional<std::string>& url) {
    std::optional<kestros::plist::Value> value;
    if (url) value = kestros::plist::Value(*url);
    kestros::prefs::setValue(kBundleVersionsURLKey, value, kDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
}

void carrierBundleResetAsync() { CarrierBundleHandler::instance().resetAsync(); }

void carrierBundleCheckUpdateAsync() { CarrierBundleHandler::instance().checkBundleUpdateAsync(); }

int32_t carrierBundleTechnologyType() { return CarrierBundleHandler::instance().getCarrierBundleTechnologyTypeSync(); }
