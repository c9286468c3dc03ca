#include "Telvane/Source/Daemon/RadioStackStartup.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Registration/NoBBRadioModule.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Daemon/StartupOptions.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace klog = kestros::log;

namespace {
constexpr const char* kSystemVersionFile = "/System/Library/Basilane/SystemVersion.plist";
constexpr uint32_t kModelBatteryMeasurement = 0x4;
constexpr uint32_t kModelRadioPresent = 0x1000;
constexpr uint32_t kModelSms = 0x20000;

fku::StaticLogger miscLogger() { return makeStaticLogger("misc"); }

void makeFolder(const std::string& path, mode_t mode) {
    // An existing folder is fine; anything else shows later, when the folder is used.
    (void)::mkdir(path.c_str(), mode);
}

std::string readBuildVersion() {
    auto info = kestros::plist::readFile(kestros::root::path(kSystemVersionFile));
    if (!info || !info->isDictionary()) return {};
    auto version = info->getString("ProductBuildVersion");
    if (!version) return {};
    return version->substr(0, 31);
}

// What the power observer asks of the radio stack, answered by the radio module.
class RadioModuleLowPower final : public RadioLowPowerControl {
public:
    explicit RadioModuleLowPower(QRMRadioModule* radio) : radio_(radio) {}
    bool canEnterLowPower() override { return radio_->canEnterLowPower(); }
    bool enterLowPower(std::function<void(int result)> done) override {
        // The module calls back with a plain function and a context: the context owns the
        // completion until it ran.
        auto* context = new std::function<void(int)>(std::move(done));
        const bool taken = radio_->enterLowPower(&complete, context, 0);
        if (!taken) delete context;
        return taken;
    }
    void exitLowPower() override { radio_->exitLowPower(); }
    void resumeDataServiceAfterWake() override { ::resumeDataServiceAfterWake(); }
    void prepareDataServiceForSleep() override {
        auto data = getDataServiceInterface();
        if (!data) return;
        data->deactivateNonAsserted();
        (void)data->waitForDeactivateNonAsserted(4);
    }

private:
    static void complete(int result, void* context, intptr_t) {
        std::unique_ptr<std::function<void(int)>> done(static_cast<std::function<void(int)>*>(context));
        if (*done) (*done)(result);
    }
    QRMRadioModule* radio_;
};
}  // namespace

std::string getBasebandLogsDirectory() {
    const char* home = GetWirelessUserDirectory();
    return std::string(home ? home : "") + "/Library/Logs/Baseband/";
}

int readBatteryIdentifier() {
    std::optional<kestros::plist::Value> value =
        kestros::prefs::copyValue("BatteryOverride", kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                  kestros::prefs::kAnyHost);
    if (!value) {
        auto& registry = kestros::device::Registry::shared();
        value = registry.searchProperty(registry.root(), "battery-id", true);
    }
    if (!value) return 0;
    if (value->isString()) return value->stringValue().empty() ? 0 : static_cast<unsigned char>(value->stringValue()[0]);
    if (value->isData()) return value->dataValue().empty() ? 0 : value->dataValue()[0];
    return 0;
}

bool startRadioStack(const char* modemPath, const char* layer1Trace, bool disableResetDetect) {
    const char* home = GetWirelessUserDirectory();
    const std::string wireless = home ? home : "";
    makeFolder(wireless + "/Library/", 0755);
    makeFolder(wireless + "/Library/Preferences/", 0755);
    makeFolder(wireless + "/Library/Logs/", 0775);
    makeFolder(getBasebandLogsDirectory(), 0775);

    // The modem path is the radio module's concern; this device has no modem to name.
    (void)modemPath;
    setRadioEnvironment("Telvane", getBasebandLogsDirectory(), readBuildVersion());

    // The daemon's radio module runs the trace module (tests of the module alone do not).
    setRadioModuleStartsTraceModule(true);
    // The clients' voicemail indicator. Its URL text comes from network notifications, carrier
    // SMS or the cloud transport alike, so it is kept whether or not the radio has SMS.
    if (getProductCapabilities().fSupportsVisualVoicemail) (void)VoicemailIndicatorState::install();
    QRMRadioModule* radio = getRadioModule();
    if (!radio) {
        clearRadioModelMask();
        miscLogger().logf(fku::level::kInfo, "QRMRadioModule not started");
    } else {
        setRadioModelMask(radio->getModelMask());
        PowerObserver::setRadioStack(std::make_shared<RadioModuleLowPower>(radio));
        if (hasRadioModels(kModelBatteryMeasurement)) {
            // The battery model of a radio with one takes the identifier; none here reads it.
            miscLogger().logf(fku::level::kInfo, "Battery identifier %d", readBatteryIdentifier());
        }
        // The APN stores read the bundle names, the SIM's and the network's MCCs from the daemon.
        useDeviceAPNStoreSources();
        // The data service fills the product's context count the managers are made for.
        startDataService();
        // The data service's traffic is counted per interface kind from its start on.
        mtx::metrics::MetricCounters::instance().startInterfaceHistogram();
        ensurePDPManagers();
        // The data-rate switches follow the carrier-bundle events from the first one on.
        if (hasRadioModels(MaxDataRateManager::kRegistrationModel)) (void)MaxDataRateManager::instance();
        if (layer1Trace) radio->setLowLevelTrace(layer1Trace);
        if (disableResetDetect) radio->setDisableModemResetDetect(true);
        if (hasRadioModels(kModelSms)) {
            // Only a radio with SMS gets the message centre; it lives as long as the daemon.
            mms::setEmojiCarrierSettings(getCarrierSettings());
            auto centre = MessageCenterModel::create({});
            centre->controller()->useRadioStack();
            MessageCenterModel::setShared(centre);
            mms::Controller::setShared(centre->controller());
            miscLogger().logf(fku::level::kInfo, "Message centre starts with the SMS model");
        }
    }
    auto data = getDataServiceInterface();
    return data ? data->bootstrap() : true;
}

void powerOffModem() {
    if (!hasRadioModels(kModelRadioPresent)) return;
    if (QRMRadioModule* radio = getRadioModule()) radio->powerOff();
}

bool stopTelephony() {
    if (hasRadioModels(kModelRadioPresent)) {
        klog::syslog(klog::kNotice, "Powering off the modem");
        miscLogger().logf(fku::level::kInfo, "Powering off the modem");
        powerOffModem();
        klog::syslog(klog::kNotice, "Modem is off");
        miscLogger().logf(fku::level::kInfo, "Modem is off");
    }
    if (auto data = getDataServiceInterface()) data->shutdownNotificationDispatch();
    return true;
}

void resumeDataServiceAfterWake() {
    if (auto data = getDataServiceInterface()) data->catchUpTimers();
}
