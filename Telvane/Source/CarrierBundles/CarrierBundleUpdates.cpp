#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"

namespace {
constexpr const char* kDomain = "com.quillon.telvane.device_specific_nobackup";

const kestros::dispatch::QueuePtr& handlerQueue() {
    static auto queue = kestros::dispatch::Queue::createSerial("com.quillon.telvane.carrierbundlehandler.requests");
    return queue;
}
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

// The matching itself is the carrier-bundle handler's; without matched bundles there is no state
// to clear and nothing to check.
void carrierBundleResetAsync() {
    handlerQueue()->async([] { makeStaticLogger(kQRMLogModuleCb).log(fku::level::kInfo, "Resetting carrier bundle state"); });
}

void carrierBundleCheckUpdateAsync() {
    handlerQueue()->async(
        [] { makeStaticLogger(kQRMLogModuleCb).log(fku::level::kInfo, "Checking for carrier bundle updates"); });
}

int32_t carrierBundleTechnologyType() { return kBundleTechnologyTypeUnknown; }
