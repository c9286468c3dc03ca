#include "QRM/Modules/Registration/NoBBRadioModule.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "QRM/Modules/CallModule/ImsAgentDumpClient.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Modules/Registration/NoBBRadioLink.h"
#include "QRM/Modules/Registration/NoBBRegistrationController.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace {
std::atomic<bool> gStartsTraceModule{false};

const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] { gStartsTraceModule = false; });
    return true;
}();

// One line per call, on the operation's own "_NOSUPPORT" logger.
void logNotSupported(const char* operation) {
    fku::StaticLogger logger = makeStaticLogger(std::string("NOBB:NoBBRadioModule_NOSUPPORT:") + operation);
    if (logger.enabled(fku::level::kInfo)) logger.write(fku::level::kInfo, "");
}

fku::StaticLogger rmLogger() { return makeStaticLogger(static_cast<unsigned>(kQRMLogModuleRm)); }

// The module's own operation lines: "NOBB:NoBBRadioModule:<operation>".
fku::StaticLogger operationLogger(const char* operation) {
    return makeStaticLogger(std::string("NOBB:NoBBRadioModule:") + operation);
}

// The date form the trace module names a snapshot's files with.
std::string nowDateText() {
    LocalDateTime t = getLocalDateTime();
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u-%02u-%02u-%02u", unsigned(t.year), unsigned(t.month),
             unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return buffer;
}
}  // namespace

void setRadioModuleStartsTraceModule(bool starts) {
    (void)gResetRegistered;
    gStartsTraceModule = starts;
}
bool radioModuleStartsTraceModule() { return gStartsTraceModule; }

QRMRadioModule::~QRMRadioModule() = default;

NoBBRadioModule::NoBBRadioModule(std::string osBuildVersion) : osBuildVersion_(std::move(osBuildVersion)) {
    operationLogger("NoBBRadioModule").write(fku::level::kInfo, "");
}

NoBBRadioModule::~NoBBRadioModule() {
    operationLogger("~NoBBRadioModule").write(fku::level::kInfo, "");
    if (link_) link_->stop();
    abandonLowPowerEntry();
    alive_.reset();
    traceModule_.reset();
}

uint32_t NoBBRadioModule::getModelMask() {
    std::string bits;
    const uint32_t mask = modelMask_;
    for (int b = 24; b >= 0; --b) bits += (mask >> b) & 1 ? '1' : '0';
    operationLogger("getModelMask").log(fku::level::kInfo, "returning {}", bits);
    return mask;
}

void NoBBRadioModule::start(int modelCode, const std::string&, const std::string&) {
    modelCode_ = modelCode;
    fku::StaticLogger logger = makeStaticLogger(0u);
    logger.write(fku::level::kInfo, "----------------- Starting NoBBRadioModule ----------------");
    // A module made for inspection leaves the process's logs and services alone.
    const bool daemonStart = gStartsTraceModule;
    modelMask_ |= 1u << 18;
    if (daemonStart) startTraceModule();
    // Made now rather than by a first client request: each follows the radio's events from the start.
    if (daemonStart) (void)entitlements::CarrierEntitlementsControllerCell::instance();
    // The call model: the call controller is the daemon's own.
    modelMask_ |= 1u << 24;
    registration_ = std::make_shared<NoBBRegistrationController>();
    if (daemonStart) {
        // Subsystems that reach the registration model without the radio module get this one.
        setSharedRegistrationModel(registration_);
        CapabilitiesHandler::instance();
        SystemDeterminationManager::startShared();
        // The telephony log's snapshots ask the agent for its state through this client.
        SystemDeterminationManager::instance().setAgentClient(makeSystemDeterminationDumpClient());
        (void)MaxDataRateManager::instance();
        SubscriberUtility::startShared();
    }
    modelMask_ |= 1u << 9;
    const uint32_t mask = modelMask_;
    logger.log(fku::level::kInfo, "Model Mask is {:X}", mask);
    logger.write(fku::level::kInfo, "----------------- created  models ----------------");
    // The start is also worth a line where it shows with the radio-stack log switched off.
    if (daemonStart) kestros::log::syslog(kestros::log::kNotice, "NoBBRadioModule started: Model Mask is %X", mask);
    // Wi-Fi standing in for the attach starts the data service's controller, once it exists.
    link_ = NoBBRadioLink::create([] {
        if (auto controller = copyDataServiceController()) controller->activateController();
    });
    link_->start();
}

bool NoBBRadioModule::startTraceModule() {
    if (traceModule_) return true;
    TraceConfiguration config = makeDefaultTraceConfiguration();
    config.eventSender = &sender_;
    // The log the log server feeds, when it is the radio-stack log; else the process-wide one.
    log_ = currentQRMLogSink();
    auto* log = dynamic_cast<QRMLog*>(log_.get());
    if (!log) {
        log_ = QRMLog::shared();
        log = static_cast<QRMLog*>(log_.get());
    }
    config.log = log;
    traceModule_ = TraceModuleExtremeNoBB::create(config);
    if (!traceModule_) return false;
    traceModule_->start(std::make_shared<TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>>(
        this, &NoBBRadioModule::traceModuleStarted, 0));
    return true;
}

void NoBBRadioModule::traceModuleStarted(int) { rmLogger().log(fku::level::kInfo, "Trace module started"); }

void NoBBRadioModule::snapshotDone(int) { rmLogger().log(fku::level::kInfo, "Trace snapshot complete"); }

std::shared_ptr<RegistrationInterface> NoBBRadioModule::getRegistrationModel() {
    operationLogger("getRegistrationModel").write(fku::level::kInfo, "");
    return registration_;
}

std::shared_ptr<DataServiceInterface> NoBBRadioModule::getDataService() { return copySharedDataService(); }

std::string NoBBRadioModule::getOsVersion() {
    logNotSupported("getOsVersion");
    return {};
}

std::string NoBBRadioModule::getFirmwareVersion() {
    logNotSupported("getFirmwareVersion");
    return {};
}

std::string NoBBRadioModule::getDeviceSoftwareVersion() {
    logNotSupported("getDeviceSoftwareVersion");
    return {};
}

std::string NoBBRadioModule::getDeviceId() {
    logNotSupported("getDeviceId");
    return {};
}

std::optional<kestros::plist::Value> NoBBRadioModule::copyMobileEquipmentInfo() {
    logNotSupported("copyMobileEquipmentInfo");
    return std::nullopt;
}

void NoBBRadioModule::setLowLevelTrace(const char*) { logNotSupported("setLowLevelTrace"); }

void NoBBRadioModule::setDisableModemResetDetect(bool) { logNotSupported("setDisableModemResetDetect"); }

void NoBBRadioModule::powerOff() { logNotSupported("powerOff"); }

std::shared_ptr<SimModel> NoBBRadioModule::getSimModel() {
    logNotSupported("getSimModel");
    return nullptr;
}
std::shared_ptr<SettingsModel> NoBBRadioModule::getSettingsModel() {
    logNotSupported("getSettingsModel");
    return nullptr;
}
std::shared_ptr<BatteryMeasurementModel> NoBBRadioModule::getBatteryMeasurementModel() {
    logNotSupported("getBatteryMeasurementModel");
    return nullptr;
}
std::shared_ptr<PhoneBookModel> NoBBRadioModule::getPhoneBookModel() {
    logNotSupported("getPhoneBookModel");
    return nullptr;
}
bool NoBBRadioModule::getTestMode(uint32_t&, uint32_t&) {
    logNotSupported("getTestMode");
    return false;
}
void NoBBRadioModule::setTestMode(uint32_t, uint32_t) { logNotSupported("setTestMode"); }
bool NoBBRadioModule::inOperatingMode(int) {
    logNotSupported("inOperatingMode");
    return true;
}
bool NoBBRadioModule::isFastDormancySupportEnabled() {
    logNotSupported("isFastDormancySupportEnabled");
    return true;
}
void NoBBRadioModule::enableFastDormancySupport(bool, bool) { logNotSupported("enableFastDormancySupport"); }
void NoBBRadioModule::forceFastDormancyAfterDelay() { logNotSupported("forceFastDormancyAfterDelay"); }
bool NoBBRadioModule::getCellularDataIsEnabledByUser() {
    logNotSupported("getCellularDataIsEnabledByUser");
    return true;
}
bool NoBBRadioModule::getCellularDataIsEnabled() {
    logNotSupported("getCellularDataIsEnabled");
    return true;
}
void NoBBRadioModule::setCellularDataIsEnabled(bool, bool) { logNotSupported("setCellularDataIsEnabled"); }
std::optional<kestros::plist::Value> NoBBRadioModule::copyCellularDataPlanDeviceInfo() {
    logNotSupported("copyCellularDataPlanDeviceInfo");
    return std::nullopt;
}
void NoBBRadioModule::resetNetworkSettings(kestros::dispatch::Group&) { logNotSupported("resetNetworkSettings"); }
void NoBBRadioModule::reset(const char* reason) {
    rmLogger().log(fku::level::kInfo, "Reset requested: {}", reason && *reason ? reason : "no reason");
    logNotSupported("reset");
}
void NoBBRadioModule::flushStats() {
    rmLogger().log(fku::level::kInfo, "No radio statistics to flush");
    logNotSupported("flushStats");
}
bool NoBBRadioModule::handleManufacturerMMI(const std::string&, int, size_t, uint32_t) {
    // The code itself stays out of the log: it is what the user dialled.
    logNotSupported("handleManufacturerMMI");
    return true;
}
bool NoBBRadioModule::canEnterLowPower() {
    logNotSupported("canEnterLowPower");
    return true;
}
std::shared_ptr<SimToolkitModel> NoBBRadioModule::getSimToolkitModel() {
    logNotSupported("getSimToolkitModel");
    return nullptr;
}
std::shared_ptr<AudioRoutingModel> NoBBRadioModule::getAudioRoutingModel() {
    logNotSupported("getAudioRoutingModel");
    return nullptr;
}
std::vector<std::string> NoBBRadioModule::getSubscriberID() {
    logNotSupported("getSubscriberID");
    return {};
}
bool NoBBRadioModule::hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>&) {
    logNotSupported("hasCellularDataBeenUsedForSubscriberIDs");
    return true;
}

// One low-power entry's completion: called exactly once, with 1 when the entry finished and 0
// when a later entry or an exit overtook it.
struct NoBBRadioModule::LowPowerEntry : TraceModuleExtreme::WorkCallback {
    LowPowerCompletion completion = nullptr;
    void* context = nullptr;
    intptr_t id = 0;
    std::atomic<bool> done{false};
    // The first claim wins; a completion already posted finds it taken.
    bool claim() { return !done.exchange(true); }
    void call(int result) const {
        if (completion) completion(result, context, id);
    }
    void finish(int result) {
        if (claim()) call(result);
    }
    void run() override { finish(1); }
};

void NoBBRadioModule::abandonLowPowerEntry() {
    std::shared_ptr<LowPowerEntry> previous;
    {
        std::lock_guard lock(lowPowerMutex_);
        previous = std::exchange(lowPowerEntry_, nullptr);
    }
    if (!previous || !previous->claim()) return;
    // Never inside the caller's call, as for a finished entry.
    kestros::dispatch::Queue::global()->async([previous] { previous->call(0); });
}

bool NoBBRadioModule::enterLowPower(LowPowerCompletion completion, void* context, intptr_t notificationId) {
    operationLogger("enterLowPower").write(fku::level::kInfo, "");
    abandonLowPowerEntry();
    sendInternalNotification(sender_, QRMNotificationHandler::kEventEnteringLowPower, 0, 0, nullptr);
    auto entry = std::make_shared<LowPowerEntry>();
    entry->completion = completion;
    entry->context = context;
    entry->id = notificationId;
    {
        std::lock_guard lock(lowPowerMutex_);
        lowPowerEntry_ = entry;
    }
    inLowPower_ = true;
    // The data service (and through it the Wi-Fi tunnels) goes to low power first.
    std::weak_ptr<int> alive = alive_;
    auto afterData = [this, alive, entry](bool ok) {
        if (alive.expired()) return;
        finishLowPowerEntry(entry, ok);
    };
    const bool asked = dataLowPower_ ? dataLowPower_(afterData) : [&] {
        auto controller = copyDataServiceController();
        if (!controller) return false;
        controller->enterLowPower(afterData);
        return true;
    }();
    if (!asked) finishLowPowerEntry(entry, true);
    return true;
}

void NoBBRadioModule::finishLowPowerEntry(const std::shared_ptr<LowPowerEntry>& entry, bool dataResult) {
    fku::StaticLogger log = operationLogger("finishEnterLowPower_sync");
    if (entry->done) {
        // An exit or a later entry came first; that one answered the caller.
        log.log(fku::level::kInfo, "NOT calling low power callback due to the mode change; result is {}",
                dataResult ? 1 : 0);
        return;
    }
    if (!dataResult) {
        {
            std::lock_guard lock(lowPowerMutex_);
            if (lowPowerEntry_ == entry) lowPowerEntry_.reset();
        }
        inLowPower_ = false;
        sendInternalNotification(sender_, QRMNotificationHandler::kEventExitingLowPower, 0, 0, nullptr);
        log.log(fku::level::kInfo, "calling low power callback, result is {}", 0);
        entry->finish(0);
        return;
    }
    if (traceModule_) {
        traceModule_->enterLowPower(entry);
    } else {
        // Never inside the call: the caller may hold what the completion takes.
        kestros::dispatch::Queue::global()->async([entry] { entry->finish(1); });
    }
}

void NoBBRadioModule::exitLowPower() {
    operationLogger("exitLowPower_sync").write(fku::level::kInfo, "");
    if (!inLowPower_.exchange(false)) {
        // Not entered, or the entry already failed: nobody waits for the exit.
        operationLogger("exitLowPower_sync")
            .write(fku::level::kInfo, "NOT exiting low power mode due to the wrong power mode");
        return;
    }
    abandonLowPowerEntry();
    if (traceModule_) traceModule_->exitLowPower(nullptr);
    sendInternalNotification(sender_, QRMNotificationHandler::kEventExitingLowPower, 0, 0, nullptr);
}

void NoBBRadioModule::requestDumpState(const char* reason, bool, int delayMilliseconds, int) {
    std::string text = reason && *reason ? reason : "no reason";
    rmLogger().log(fku::level::kInfo, "State dump requested: {}", text);
    if (delayMilliseconds <= 0) {
        snapshotNow(text);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(delayMilliseconds), [this, alive, text] {
        if (!alive.expired()) snapshotNow(text);
    });
}

void NoBBRadioModule::snapshotNow(const std::string& reason) {
    if (!traceModule_) {
        dumpState(reason);
        return;
    }
    traceModule_->snapshot(std::make_shared<TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>>(
                               this, &NoBBRadioModule::snapshotDone, 0),
                           reason, true, false, nowDateText());
}

void NoBBRadioModule::dumpState(const std::string& reason) {
    kestros::log::syslog(kestros::log::kNotice, "QRM state dump requested: %s", reason.c_str());
    fku::StaticLogger logger = rmLogger();
    logger.log(fku::level::kInfo, "QRM state dump requested: {}", reason);
    logger.write(fku::level::kInfo, "--------------  STATE DUMP --------------------");
    logger.log(fku::level::kInfo, "Reason: {}", reason.substr(0, 255));
    logger.log(fku::level::kInfo, "LowPowerMode: {}", inLowPower_ ? 1 : 0);
    // The handlers log their state as the notification is sent, so nothing needs to wait here.
    if (!isAsserting()) sendInternalNotification(sender_, QRMNotificationHandler::kEventDumpState, 0, 0, nullptr);
}

void NoBBRadioModule::addReasonToLastDump(const std::string&) { logNotSupported("addReasonToLastDump"); }

namespace {
// The scratch-log switch, asked of the log trace or of the proximity trace under either key
// name, lives on the log trace.
void rewriteScratchLogPair(std::string& traceName, std::string& key) {
    const bool logTrace = traceName == getTraceName(kTraceTypeQRMLog) || traceName == getTraceName(kTraceTypePXM);
    if (logTrace && (key == "KeepScratchLogs" || key == "preserve_scratch_logs_enabled")) {
        traceName = "QRMLog";
        key = "KeepScratchLogs";
    }
}
}  // namespace

bool NoBBRadioModule::getTraceProperty(const std::string& traceName, const std::string& key, std::string& value) {
    operationLogger("getTraceProperty").write(fku::level::kInfo, "");
    std::string name = traceName;
    std::string k = key;
    rewriteScratchLogPair(name, k);
    return traceModule_ && traceModule_->getProperty(name, k, value);
}

bool NoBBRadioModule::setTraceProperty(const std::string& traceName, const std::string& key,
                                       const std::string& value) {
    operationLogger("setTraceProperty").write(fku::level::kInfo, "");
    std::string name = traceName;
    std::string k = key;
    rewriteScratchLogPair(name, k);
    return traceModule_ && traceModule_->setProperty(name, k, value, true);
}

bool NoBBRadioModule::setTraceEnabled(const std::string& traceName, bool enabled) {
    if (!traceModule_) return true;
    return QRMRadioModule::setTraceEnabled(traceName, enabled);
}
