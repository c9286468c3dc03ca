#include "Telvane/Source/DeviceManagement/DMManager.h"

#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/OMADMFiles.h"
#include "Telvane/Source/CarrierServices/OMADMLocalStore.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/net/Reachability.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/usernotif/UserNotification.h"

// The manager's wiring to the platform: the DM helper service, the carrier bundle, notices,
// preferences, the APN store and power assertions.

using kestros::plist::Value;

namespace {

constexpr auto kLevel = fku::level::kInfo;
constexpr const char* kPowerAssertionName = "com.quillon.fonika.DMManager.PowerAssertion";

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("dm"); }

// The helper over the platform's DM helper service. The invalidation callback reaches the
// connection through its context, so the connection outlives its handle.
class PlatformDMHelper final : public DMHelperConnection {
public:
    explicit PlatformDMHelper(std::function<void()> onDeath) : onDeath_(std::move(onDeath)) {
        helper_ = onDeath_ ? getDMHelper(&PlatformDMHelper::invalidated, this) : getDMHelper();
    }
    ~PlatformDMHelper() override {
        if (helper_) TVNHelperDestroy(helper_);
    }
    bool connected() const { return helper_ && TVNHelperGetServerMachPort(helper_) != 0; }
    bool setAccountDetails(const Value& config) override {
        bool accepted = false;
        TVNHelperSetDMAccountDetails(helper_, &config, &accepted);
        return accepted;
    }
    void startSession(int32_t first, int32_t second) override {
        bool started = false;
        TVNHelperStartDMSession(helper_, first, second, &started);
    }
    void startNISession(const std::vector<uint8_t>& payload) override {
        bool started = false;
        TVNHelperStartDMNISession(helper_, payload.data(), payload.size(), &started);
    }
    std::optional<Value> copyProperty(const std::string& key, int64_t* result) override {
        std::optional<Value> out;
        auto r = TVNHelperCopyDMValue(helper_, key.c_str(), &out);
        *result = r.code;
        return out;
    }

private:
    static void invalidated(void* context, TVNHelper*) {
        if (!context) {
            FKU_LOG(logger(), kLevel) << "Warning: DMHelperInvalidationCallback called with NULL context!";
            return;
        }
        auto* self = static_cast<PlatformDMHelper*>(context);
        if (self->onDeath_) self->onDeath_();
    }
    std::function<void()> onDeath_;
    TVNHelperRef helper_;
};

}  // namespace


DMManager::Environment DMManager::defaultEnvironment() {
    Environment e;
    e.usingOMADM = [] { return ::usingOMADM(); };
    e.useAPNValuesFromOMADM = [] { return ::useAPNValuesFromOMADM(); };
    e.openHelper = [](std::function<void()> onDeath) -> std::unique_ptr<DMHelperConnection> {
        auto h = std::make_unique<PlatformDMHelper>(std::move(onDeath));
        if (!h->connected()) return nullptr;
        return h;
    };
    e.reachableByCell = [] {
        auto* radio = getRadioModule();
        auto registration = radio ? radio->getRegistrationModel() : nullptr;
        return registration && registration->isDataAttached() && registration->getDataMode() > 0;
    };
    e.reachableByWiFi = [] {
        // The host is a setting of the deployment; without one Wi-Fi does not count as a data path.
        // Read afresh: the setting may be written by another process.
        kestros::prefs::synchronize(kDMReachabilityHostDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        auto host = kestros::prefs::copyValue(kDMReachabilityHostKey, kDMReachabilityHostDomain,
                                              kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        if (!host || !host->isString() || host->stringValue().empty()) return false;
        auto query = kestros::net::Reachability::createWithName(host->stringValue());
        if (!query) return false;
        std::optional<uint32_t> flags = (*query)->flags();
        return flags && (*flags & kestros::net::kReachabilityReachable) != 0;
    };
    // This device has no activation service.
    e.activation = [] { return std::optional<Activation>(); };
    e.requiresHeartbeat = [] {
        auto v = CarrierSettings::getInstance()->copyValue(kCarrierBundleDomain, "RequiresHeartbeatForNAI0",
                                                          std::nullopt, false);
        return v && v->isBool() && v->boolValue();
    };
    e.setHeartbeat = [](bool on, uint32_t seconds) {
        TVNHelperRef helper = getMobileHelper();
        if (!helper || TVNHelperGetServerMachPort(helper) == 0) return false;
        // Through the heart-beat timer, so the helper's heart beat ends by itself after the
        // inactivity time-out and fast dormancy follows it.
        (void)startHeartBeatTimer(helper, on, seconds);
        TVNHelperDestroy(helper);
        return true;
    };
    e.showNotice = [](const std::string& header, const std::string& button, double timeout) -> std::shared_ptr<void> {
        QRMUserNotification n = createUserNotification(timeout, header.c_str(), "", button.c_str());
        if (!n) return nullptr;
        return std::shared_ptr<void>(new QRMUserNotification(n), [](void* p) {
            auto* notice = static_cast<QRMUserNotification*>(p);
            kestros::usernotif::cancel(*notice);
            delete notice;
        });
    };
    e.localize = [](const std::string& key) {
        return LocalizationHandler::instance()->copyLocalizedString(std::string("Otasp"), key).value_or(key);
    };
    e.preserveGeneratedFiles = [] {
        kestros::prefs::synchronize("com.quillon.telvane", kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        auto v = kestros::prefs::copyValue("DMManagerPreserveGeneratedFiles", "com.quillon.telvane",
                                           kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        return v && v->isBool() && v->boolValue();
    };
    e.omadmAPNCount = [] { return OMADM_APN_Storage::instance().getAPNCount(); };
    e.setOMADMAPNs = [](const Value& apns) { return OMADM_APN_Storage::instance().setAPNs(apns); };
    e.copyOMADMAttachAPN = [] { return OMADM_APN_Storage::instance().getAttachAPN(std::nullopt); };
    e.copyLocalStoreValue = [](const std::string& key) { return OMADMLocalStore::instance()->copyValue(key); };
    e.setLocalStoreValue = [](const std::string& key, std::optional<Value> v) {
        OMADMLocalStore::instance()->setValue(key, std::move(v));
    };
    e.removeFile = [](const std::string& path) { return removeDMFile(path); };
    e.takePowerAssertion = []() -> std::shared_ptr<void> {
        auto id = kestros::device::createPowerAssertion("PreventUserIdleSystemSleep", 255, kPowerAssertionName);
        if (!id) return nullptr;
        return std::shared_ptr<void>(new uint32_t(*id), [](void* p) {
            auto* n = static_cast<uint32_t*>(p);
            (void)kestros::device::releasePowerAssertion(*n);
            delete n;
        });
    };
    e.fireFailedSessionEvent = [] {
        event::call::notifyClientsOfQRMEvent.fire(event::call::QRMEvent{kDMFailedSessionEvent, {}});
    };
    e.timers = FNKTimerService::instance();
    return e;
}
