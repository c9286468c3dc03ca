#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"

#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"
#include "kestros/wlx/WLXSGlanceService.h"
#include "kestros/wlx/WLXSTileNavigationClient.h"

namespace marionel {

namespace {

class StandardPlatform : public MRNAppLaunchPlatform {
public:
    // Locked with its passcode: the key bag's lock state (what the shell's passcode and lock
    // change), or the device information's stored answer.
    bool devicePasswordProtected() override {
        const int lock = kestros::security::keybag::deviceLockState();
        if (lock == kestros::security::keybag::kDeviceLockStateLocked ||
            lock == kestros::security::keybag::kDeviceLockStateLocking)
            return true;
        auto answer = kestros::device::copyAnswer("PasswordProtected");
        return answer && answer->truthValue();
    }
    void processIdentifierForApplication(const std::string& bundleIdentifier,
                                         std::function<void(int32_t)> completion) override {
        kestros::scene::ApplicationLaunchClient::sharedInstance().processIdentifierForApplication(bundleIdentifier,
                                                                                              std::move(completion));
    }
    void openApplication(const std::string& bundleIdentifier, const kestros::plist::Value& options,
                         std::function<void(std::optional<kestros::Error>)> completion) override {
        kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(bundleIdentifier, options,
                                                                              std::move(completion));
    }
    void terminateApplication(const std::string& bundleIdentifier, int64_t reason, bool report,
                              const std::string& description) override {
        kestros::scene::ApplicationLaunchClient::sharedInstance().terminateApplication(bundleIdentifier, reason, report,
                                                                                   description, nullptr);
    }
    std::optional<BundleProxy> bundleProxyForIdentifier(const std::string& bundleIdentifier) override {
        auto app = kestros::scene::ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(bundleIdentifier);
        if (!app) return std::nullopt;
        return BundleProxy{app->sequenceNumber, app->cacheGUID};
    }
    void displayGlance(const std::string& bundleIdentifier,
                       std::function<void(bool, std::optional<kestros::Error>)> completion) override {
        kestros::wlx::WLXSGlanceService::sharedGlanceService()->displayGlanceWithVantleKitIdentifier(bundleIdentifier,
                                                                                                  std::move(completion));
    }
    void dismissGlance(const std::string& bundleIdentifier) override {
        kestros::wlx::WLXSGlanceService::sharedGlanceService()->dismissGlanceWithVantleKitIdentifier(bundleIdentifier);
    }
    void postSystemNotification(const std::string& name) override { kestros::notify::notify_post(name.c_str()); }
    void navigateToClock(bool animated, std::function<void(bool)> completion) override {
        kestros::wlx::WLXSTileNavigationClient::sharedInstance().navigateToClock(animated, std::move(completion));
    }
    Assertion makeBacklightAssertion(const std::string& reason, bool preventDim, bool preventScreenOff,
                                     bool preventGestures, double timeoutSeconds,
                                     std::function<void()> onTimeout) override {
        return kestros::wlx::WLXSBacklightAssertion::create(reason, kestros::wlx::kWLXSMainDisplayBacklight, preventDim,
                                                            preventScreenOff, preventGestures, timeoutSeconds,
                                                            std::move(onTimeout));
    }
    void renewBacklightAssertion(const Assertion& assertion) override {
        if (assertion) static_cast<kestros::wlx::WLXSBacklightAssertion*>(assertion.get())->tickle();
    }
};

}  // namespace

std::shared_ptr<MRNAppLaunchPlatform> MRNAppLaunchPlatform::standard() { return std::make_shared<StandardPlatform>(); }

}  // namespace marionel
