#include "QRM/Modules/Data/DataConnectionKinds.h"

#include <mutex>
#include <optional>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "kestros/security/Encoding.h"

namespace {

std::mutex gRulesMutex;
// Leaked: the MMS controller may still ask from its queue while the process exits.
std::shared_ptr<MMSConnectionRules>* gRules = new std::shared_ptr<MMSConnectionRules>();

bool isRoaming() {
    auto handler = RoamingHandler::instance();
    return handler && handler->isRoaming(0);
}

const char* text(bool v) { return v ? "true" : "false"; }

}  // namespace

namespace {

// The MMS controller's own answers, when it has registered itself.
class MmsControllerRules final : public MMSConnectionRules {
public:
    explicit MmsControllerRules(std::shared_ptr<mms::Controller> controller) : controller_(std::move(controller)) {}
    bool isAllowedWhileDataRoaming() override { return controller_->isMmsAllowedWhileDataRoaming(); }
    bool isAllowedWhileDataOff() override { return controller_->isMmsAllowedWhileDataOff(); }

private:
    std::shared_ptr<mms::Controller> controller_;
};

}  // namespace

std::shared_ptr<MMSConnectionRules> MMSConnectionRules::getShared() {
    {
        std::lock_guard lock(gRulesMutex);
        if (*gRules) return *gRules;
    }
    if (auto controller = mms::Controller::getShared()) return std::make_shared<MmsControllerRules>(std::move(controller));
    return nullptr;
}

void MMSConnectionRules::registerShared(std::shared_ptr<MMSConnectionRules> rules) {
    std::lock_guard lock(gRulesMutex);
    *gRules = std::move(rules);
}

#define KIND_LIFETIME(Class, Name)                                                                   \
    Class::Class(DataConnectionObserver* owner, DataConnectionType type) : DataConnection(owner, Name, type) { \
        logger(#Class).logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));             \
    }                                                                                                \
    Class::~Class() { logger("~" #Class).logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this)); }

KIND_LIFETIME(DataConnectionMMS, "MMS")
KIND_LIFETIME(DataConnectionBootstrap, "Bootstrap")
KIND_LIFETIME(DataConnectionBootstrapRoamingInternetBypass, "BootstrapRoamingInternetBypass")
KIND_LIFETIME(DataConnectionInternalDataProbe, "InternalDataProbe")
#undef KIND_LIFETIME

bool DataConnectionMMS::connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) {
    if (allowed) return true;
    if (!activateOriginator() && activating) return false;
    if (auto rules = MMSConnectionRules::getShared(); rules && rules->isAllowedWhileDataRoaming()) return true;
    if (activateOriginator()) error = -4;
    return false;
}

bool DataConnectionMMS::canActivateWithDataOffTrigger() const {
    auto rules = MMSConnectionRules::getShared();
    return rules && rules->isAllowedWhileDataOff();
}

bool DataConnectionBootstrapRoamingInternetBypass::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&,
                                                                                            bool activating) {
    const bool roaming = isRoaming();
    logger("connectionInternationalDataRoamingTrigger")
        .logf(fku::level::kInfo, "roamingAllowed: %s, activating: %s, isRoaming: %s", text(allowed), text(activating),
              text(roaming));
    return !activateOriginator() || (!allowed && roaming);
}

bool DataConnectionBootstrapRoamingInternetBypass::canActivateTrigger(int32_t& status) {
    const bool roaming = isRoaming();
    if (roaming) status = 0;
    logger("canActivateTrigger").logf(fku::level::kInfo, "isRoaming: %s, canActivate: %s", text(roaming), text(roaming));
    return roaming;
}

bool DataConnectionBootstrap::getInterfaceNameTrigger(std::string& name) const {
    auto collocation = getDataCollocation(0);
    if (!collocation) return false;
    name = collocation->getInterfaceName();
    return true;
}

bool DataConnectionBootstrapRoamingInternetBypass::getInterfaceNameTrigger(std::string& name) const {
    auto collocation = getDataCollocation(0);
    if (!collocation) return false;
    name = collocation->getInterfaceName();
    return true;
}

bool DataConnectionBootstrap::willActivateTrigger(int32_t) {
    if (getSettingsForContextType(kDataContextBB)) logger("willActivateTrigger").log(fku::level::kInfo, "have settings");
    return false;
}

bool DataConnectionBootstrap::canActivateTrigger(int32_t&) {
    logger("canActivateTrigger").log(fku::level::kInfo, "");
    return false;
}

bool DataConnectionBootstrap::activateWithNoSettingsTrigger() {
    logger("activateWithNoSettingsTrigger").log(fku::level::kInfo, "");
    return false;
}

// ---- IMS ----

// The radio stack's error codes and their names; its header clashes with the collocation's results.
enum QRMError : uint32_t;
const char* QRMErrorString(uint32_t code);
bool isNotSubscribedError(QRMError error, bool codesAreRaw);

namespace {

constexpr int32_t kGprsServiceOptionNotSubscribed = 61;
constexpr int32_t kGprsUnknownPdpAddressOrPdpType = 66;
constexpr int32_t kImsPrefUnavailable = 79;

std::mutex gHooksMutex;
// Leaked: read from the data service's queue while the process exits.
auto* gImsBringDown = new std::function<void()>();
auto* gEmergencyRegistration = new std::function<EmergencyRegistration()>();

void bringDownIms() {
    std::function<void()> hook;
    {
        std::lock_guard lock(gHooksMutex);
        hook = *gImsBringDown;
    }
    if (hook) hook();
    else SystemDeterminationManager::instance().bringDownIms();
}

// Calls may move between transports unless blocked or the carrier's Wi-Fi settings say no.
bool isInCallHandoverAllowed(const DataConnectionObserver* owner, const fku::StaticLogger& log) {
    if (owner->isInCallHandoverBlocked()) {
        log.log(fku::level::kInfo, "In Call Handover is blocked");
        return false;
    }
    return techSettingsAllowInCallHandover();
}

const char* contextName(DataContextType t) { return getDataContextTypeName(t); }

}  // namespace

void DataConnectionIM::setImsBringDown(std::function<void()> bringDown) {
    std::lock_guard lock(gHooksMutex);
    *gImsBringDown = std::move(bringDown);
}

DataConnectionIM::DataConnectionIM(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "iw5", type) {}

DataConnectionIM::~DataConnectionIM() = default;

bool DataConnectionIM::getDeactivateDelay(uint32_t& ms) const {
    ms = delayDeactivation_ ? kDeactivateDelayMs : 0;
    return delayDeactivation_;
}

bool DataConnectionIM::inCallWithoutHandover() const {
    return owner()->isInCall() && !isInCallHandoverAllowed(owner(), logger("isInCallHandoverAllowed"));
}

bool DataConnectionIM::canActivateTrigger(int32_t& status) {
    if (!unsubscribed_) return false;
    logger("canActivateTrigger").logf(fku::level::kInfo, "fUnsubscribed=%d", 1);
    status = kGprsServiceOptionNotSubscribed;
    return true;
}

bool DataConnectionIM::activateFailedTrigger(int32_t error, int64_t detail) {
    if (detail != 0 && (error == kGprsServiceOptionNotSubscribed || error == kGprsUnknownPdpAddressOrPdpType)) {
        logger("activateFailedTrigger")
            .logf(fku::level::kInfo, "code=%s, imsPref=%llu: set unsubscribed flag to true",
                  QRMErrorString(static_cast<uint32_t>(error)), static_cast<unsigned long long>(detail));
        unsubscribed_ = true;
    }
    return false;
}

bool DataConnectionIM::resetUnsubscribe() {
    if (!unsubscribed_) return false;
    unsubscribed_ = false;
    logger("resetUnsubscribe").logf(fku::level::kInfo, "change unsubscribed flag: %d -> %d", 1, 0);
    return true;
}

int32_t DataConnectionIM::reviseCanActivateResult(int32_t status, DataContextType transport) {
    if (status != 0) return status;
    if (!getSettingsForContextType(transport)) return 0;
    if (imsPrefMaskOfAvailable(transport) != 0) return 0;
    logger("reviseCanActivateResult")
        .logf(fku::level::kInfo, "service mask for %s is 0, result changed to %d(%s)", contextName(transport),
              static_cast<int>(kImsPrefUnavailable), "kImsPrefUnavailable");
    return kImsPrefUnavailable;
}

DataContextType DataConnectionIM::contextSelectionTrigger(DataContextType proposed) {
    fku::StaticLogger log = logger("contextSelectionTrigger");
    if (getForceContextType() != kDataContextUnknown) return getForceContextType();
    const uint64_t wifi = imsPrefMaskOfAvailable(kDataContextTech);
    const uint64_t bb = imsPrefMaskOfAvailable(kDataContextBB);
    DataContextType t = proposed;
    if (t == kDataContextTech && wifi == 0) {
        log.log(fku::level::kInfo, "service mask in iTech is 0, going over BB");
        t = kDataContextBB;
    }
    if (bb != 0 || t != kDataContextBB) return t;
    if (wifi != 0 && isIWLANSupportedOverCell()) {
        log.log(fku::level::kInfo, "service mask in BB is 0, MOBIKE is supported, try over iWLAN");
        return kDataContextTech;
    }
    log.log(fku::level::kInfo, "service mask in BB is 0, we have nowhere to go");
    return kDataContextUnknown;
}

bool DataConnectionIM::connectionInternationalDataRoamingTrigger(bool, int32_t&, bool activating) {
    if (!activateOriginator() && activating) return false;
    bool ignores = false;
    if (auto settings = getCarrierSettings()) {
        auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {"Signaling", "IgnoresIntlDataRoaming"},
                                                                       kestros::plist::Value(false), false);
        ignores = v && v->isBool() && v->boolValue();
    }
    logger("connectionInternationalDataRoamingTrigger")
        .logf(fku::level::kInfo, "got IgnoresIntlDataRoaming value as %s", text(ignores));
    return ignores;
}

DataContextType DataConnectionIM::handoverPossible(DataContextType target) {
    fku::StaticLogger log = logger("handoverPossible");
    const DataContextType current = getCurrentDataContextType();
    const bool inCall = owner()->isInCall();
    if (getSettingsForContextType(target)) {
        const uint64_t mask = imsPrefMaskOfAvailable(target);
        if (!inCall) {
            if (mask != 0) return target;
            if (target == kDataContextBB) {
                log.logf(fku::level::kInfo, "No IMS Pref in context %s at all, we should deactivate context %s",
                         contextName(kDataContextBB), contextName(current));
                return kDataContextUnknown;
            }
            log.logf(fku::level::kInfo, "No IMS Pref in context %s at all, we should stay in context %s", contextName(target),
                     contextName(current));
            return current;
        }
        if (isInCallHandoverAllowed(owner(), log)) {
            if (mask & 1) {
                log.logf(fku::level::kInfo, "call handover is supported, handover to context %s is good to go", contextName(target));
                return target;
            }
            log.logf(fku::level::kInfo, "We shouldn't handover if call cannot be maintained in context %s", contextName(target));
            return current;
        }
        log.log(fku::level::kInfo, "call handover is not supported, shouldn't do handover");
        return current;
    }
    if (current != kDataContextTech || inCall) return DataConnection::handoverPossible(target);
    log.logf(fku::level::kInfo, "No context %s to switch over to, we should deactivate context %s", contextName(target),
             contextName(current));
    return kDataContextUnknown;
}

void DataConnectionIM::updateCurrentImsPref(const DataSettings* settings, bool flag) {
    fku::StaticLogger log = logger("updateCurrentImsPref");
    if (settings && getCurrentDataContextType() != kDataContextUnknown) {
        const uint64_t mask = imsPrefMaskOf(settings);
        if (getSettingsForContextType(settings->getDataContextType())) {
            if (isCurrentSettings(settings)) {
                log.logf(fku::level::kInfo, "from active settings, firing event with mask %llu", static_cast<unsigned long long>(mask));
                event::ims::updateImsPref.fire(mask, flag);
            } else {
                log.logf(fku::level::kInfo, "from inactive settings, ignoring mask %llu", static_cast<unsigned long long>(mask));
            }
        } else {
            log.logf(fku::level::kInfo, "from disabled settings, ignoring mask %llu", static_cast<unsigned long long>(mask));
        }
    } else {
        const uint64_t wifi = imsPrefMaskOfAvailable(kDataContextTech);
        const uint64_t bb = imsPrefMaskOfAvailable(kDataContextBB);
        if (wifi > bb) {
            log.logf(fku::level::kInfo, "firing event with tech mask %llu", static_cast<unsigned long long>(wifi));
            event::ims::updateImsPref.fire(wifi, flag);
        } else {
            log.logf(fku::level::kInfo, "firing event with bb mask %llu", static_cast<unsigned long long>(bb));
            event::ims::updateImsPref.fire(bb, flag);
        }
    }
    event::data::recalculateConnectionAvailability.fire(false, "IM IMS preferences changed");
}

bool DataConnectionIM::hasDataAssertionsTrigger(bool& asserted) const {
    if (!getCurrentSettings()) return false;
    asserted = true;
    return true;
}

bool DataConnectionIM::activatedTrigger(const DataSettings* settings) {
    QRM_ASSERT(settings && "We should not be called with empty settings");
    if (auto irat = getiRatController()) {
        // A Wi-Fi tunnel may run over cellular: the transport is the context's, not the settings' kind.
        DataContextInterface* context = settings->getDataContext();
        const DataContextType transport = context ? context->getTransportType() : settings->getDataContextType();
        irat->reportConnStatus_sync(getConnectionType(), settings->getDataContextType(), transport,
                                    settings->getAPNName().c_str());
    }
    return false;
}

bool DataConnectionIM::otherSettingsActivatedTrigger(const DataSettings* settings) {
    activatedTrigger(settings);
    return false;
}

void DataConnectionIM::handoverFailedTrigger(const DataSettings*) {
    if (auto irat = getiRatController()) irat->reportConnFailure_sync(getConnectionType());
}

void DataConnectionIM::deactivatedTrigger() {
    if (getCurrentDataContextType() != kDataContextUnknown) return;
    if (auto irat = getiRatController()) irat->reportConnStatus_sync(getConnectionType(), kDataContextUnknown, kDataContextUnknown, "");
    updateCurrentImsPref(nullptr, true);
}

void DataConnectionIM::handleCallInactive() {
    // A transport change the call held back happens now.
    if (isSwitchOverSupported()) switchOverTo(getPreferredLinkType(), "Check if need to switch to delayed iRat type after call finish");
}

void DataConnectionIM::handOverNotPossibleTrigger(int32_t, const std::string&) {
    const bool current = getCurrentSettings() != nullptr;
    logger("handOverNotPossibleTrigger").logf(fku::level::kInfo, "%s", current ? "" : "No settings ?? Do nothing");
    if (current) bringDownIms();
}

bool DataConnectionIM::deactivateWithReasonAllowed(DataContextDeactivateReason reason) const {
    if (reason != kDataContextDeactivateCellularDataOff) return true;
    logger("deactivateWithReasonAllowed").logf(fku::level::kInfo, "Do not deactivate for %s", getDataContextDeactivateReasonName(reason));
    return false;
}

bool DataConnectionIM::isMOBIKEPossible(DataContextType target, bool& useMobike) {
    if (inCallWithoutHandover()) return false;
    return DataConnection::isMOBIKEPossible(target, useMobike);
}

bool DataConnectionIM::shouldActOnTransportTypeChangeTo(DataContextType transport) {
    if (owner()->isInCall()) {
        logger("shouldActOnTransportTypeChangeTo").log(fku::level::kInfo, "In a call, don't do anything.");
        return false;
    }
    return DataConnection::shouldActOnTransportTypeChangeTo(transport);
}

// ---- emergency ----

void DataConnectionEm::setRegistrationSource(std::function<EmergencyRegistration()> source) {
    std::lock_guard lock(gHooksMutex);
    *gEmergencyRegistration = std::move(source);
}

namespace {

EmergencyRegistration readEmergencyRegistration() {
    std::function<EmergencyRegistration()> source;
    {
        std::lock_guard lock(gHooksMutex);
        source = *gEmergencyRegistration;
    }
    if (source) return source();
    EmergencyRegistration r;
    if (auto model = getSharedRegistrationModel()) {
        r.status = model->getRegistrationStatus();
        r.technology = model->getRadioAccessTechnology();
        r.emergencyOverIMS = model->isEmergencyOverIMSEnabled();
        r.lteLimitedService = model->isLteLimitedService();
    }
    return r;
}

// Status 3 or less: not registered on a cellular network.
bool isNotRegistered(int32_t status) { return status <= 3; }

}  // namespace

DataConnectionEm::DataConnectionEm(DataConnectionObserver* owner, DataConnectionType type) : DataConnection(owner, "Em", type) {}

DataConnectionEm::~DataConnectionEm() = default;

void DataConnectionEm::activateConnection(int32_t family, const std::string& reason, const std::string& requester) {
    fku::StaticLogger log = logger("activateConnection");
    if (getCurrentSettings()) {
        DataConnection::activateConnection(family, reason, requester);
        return;
    }
    int32_t error = kErrorNoBasebandSettings;
    std::optional<EmergencyRegistration> registration;
    if (getSettingsForContextType(kDataContextBB)) {
        registration = readEmergencyRegistration();
        if (registration->emergencyOverIMS && (registration->lteLimitedService || registration->technology == kRatLTE)) {
            log.logf(fku::level::kInfo, "Try activate on %s", contextName(kDataContextBB));
            setCurrentDataContextType(kDataContextBB);
            DataConnection::activateConnection(family, reason, requester);
            return;
        }
        error = kErrorBasebandDoesNotQualify;
    }
    if (getSettingsForContextType(kDataContextTech)) {
        if (!registration) registration = readEmergencyRegistration();
        if (!isNotRegistered(registration->status)) {
            error = kErrorRegistered;
        } else {
            log.logf(fku::level::kInfo, "Try activate on %s", contextName(kDataContextTech));
            setCurrentDataContextType(kDataContextTech);
            DataConnection::activateConnection(family, reason, requester);
            return;
        }
    }
    log.logf(fku::level::kInfo, "Cannot activate Emergency contact as error (%d)", error);
    postActivateFailed(family, error);
}

bool DataConnectionEm::handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>& s, int32_t error,
                                                        int64_t detail) {
    QRM_ASSERT(s && "We should not be called with empty settings");
    fku::StaticLogger log = logger("handleDataSettingsActivateFailed");
    if (isCurrentSettings(s.get())) {
        log.logf(fku::level::kInfo, "from %s with %d(%s)", s->getDisplayName().c_str(), error,
                 QRMErrorString(static_cast<uint32_t>(error)));
        if (!activateFailedTrigger(error, detail)) {
            if (s->getDataContextType() == kDataContextBB && activateOriginator() && getSettingsForContextType(kDataContextTech) &&
                isNotRegistered(readEmergencyRegistration().status)) {
                log.log(fku::level::kInfo, "Emergency over LTE failed, will try on iWLan");
                setFallbackContextType(kDataContextTech);
                // Nothing is current while the fallback waits, so the next activation starts afresh.
                clearCurrentDataContextType();
                owner()->handleActivateConnectionFailed(getConnectionType(), error, kDataContextTech);
                return true;
            }
            cleanupFailedConnection();
        }
        return false;
    }
    handoverFailedTrigger(s.get());
    log.logf(fku::level::kInfo, "handover to %s failed with %d(%s), we are on %s", s->getDisplayName().c_str(), error,
             QRMErrorString(static_cast<uint32_t>(error)), describeSettings(getCurrentSettings().get()).c_str());
    return false;
}

bool DataConnectionEm::hasDataAssertionsTrigger(bool& asserted) const {
    if (!getCurrentSettings()) return false;
    asserted = true;
    return true;
}

bool DataConnectionEm::deactivateWithReasonAllowed(DataContextDeactivateReason reason) const {
    if (reason != kDataContextDeactivateCellularDataOff && reason != kDataContextDeactivateSwitchInternationalRoaming &&
        reason != kDataContextDeactivateNoData) {
        return true;
    }
    logger("deactivateWithReasonAllowed").logf(fku::level::kInfo, "Do not deactivate for %s", getDataContextDeactivateReasonName(reason));
    return false;
}

DataContextType DataConnectionEm::getPreferredLinkType() const {
    logger("getPreferredLinkType")
        .logf(fku::level::kInfo, "Use current data context as preferred link type: %s", contextName(getCurrentDataContextType()));
    return getCurrentDataContextType();
}

// ---- visual voicemail, activation, provisioning, device management ----

namespace {

bool carrierBool(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return false;
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {key}, kestros::plist::Value(false), false);
    return v && v->isBool() && v->boolValue();
}

auto* gHeartbeatStarter = new std::function<void(bool, uint32_t)>();  // leaked, as the hooks above

void startHeartbeat(bool start, uint32_t seconds) {
    std::function<void(bool, uint32_t)> starter;
    {
        std::lock_guard lock(gHooksMutex);
        starter = *gHeartbeatStarter;
    }
    if (starter) {
        starter(start, seconds);
    } else if (TVNHelperRef helper = getMobileHelper()) {
        startHeartBeatTimer(helper, start, seconds);
    }
}

fku::StaticLogger ppLog() { return makeStaticLogger("pp"); }

}  // namespace

DataConnectionVVM::DataConnectionVVM(DataConnectionObserver* owner, DataConnectionType type) : DataConnection(owner, "VVM", type) {
    logger("DataConnectionVVM").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}
DataConnectionVVM::~DataConnectionVVM() {
    logger("~DataConnectionVVM").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

bool DataConnectionVVM::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
    if (allowed) return true;
    if (!activateOriginator() && activating) return false;
    return carrierBool("VVMIgnoresIntlDataRoaming");
}

bool DataConnectionVVM::skipSettingsStateTrigger(bool cellularDataEnabled) const {
    return !cellularDataEnabled && !carrierBool("VVMIgnoresIntlDataRoaming");
}

void DataConnectionOTAActivation::setHeartbeatStarter(std::function<void(bool, uint32_t)> starter) {
    std::lock_guard lock(gHooksMutex);
    *gHeartbeatStarter = std::move(starter);
}

DataConnectionOTAActivation::DataConnectionOTAActivation(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "OTAActivation", type) {
    logger("DataConnectionOTAActivation").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}
DataConnectionOTAActivation::~DataConnectionOTAActivation() {
    logger("~DataConnectionOTAActivation").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

bool DataConnectionOTAActivation::activateFailedTrigger(int32_t error, int64_t) {
    if (activatingOverOTAAPN_) {
        activatingOverOTAAPN_ = false;
        owner()->handleOTAAPNSettingsChange(false);
        return false;
    }
    if (!isNotSubscribedError(static_cast<QRMError>(error), false)) return false;
    ppLog().log(fku::level::kInfo, "Trying OTA APN for activation");
    if (owner()->handleOTAAPNSettingsChange(true)) {
        activatingOverOTAAPN_ = true;
        return true;
    }
    ppLog().log(fku::level::kInfo, "Failed to switch to OTA APN settings, giving up");
    return false;
}

bool DataConnectionOTAActivation::activatedTrigger(const DataSettings*) {
    if (!heartbeatRunning_ && carrierBool("RequiresHeartbeatForNAI0")) {
        heartbeatRunning_ = true;
        ppLog().log(fku::level::kInfo, "Starting heartbeat monitor");
        startHeartbeat(true, kHeartbeatSeconds);
    }
    return false;
}

void DataConnectionOTAActivation::deactivatedTrigger() {
    if (activatingOverOTAAPN_) {
        activatingOverOTAAPN_ = false;
        owner()->handleOTAAPNSettingsChange(false);
    }
    if (heartbeatRunning_) {
        ppLog().log(fku::level::kInfo, "Stopping heartbeat monitor");
        startHeartbeat(false, 0);
        heartbeatRunning_ = false;
    }
}

void DataConnectionOTAActivation::dataAttachChanged(bool attached) {
    DataConnection::dataAttachChanged(attached);
    if (attached || !getProductCapabilities().fSupportsVoice || !activatingOverOTAAPN_) return;
    auto model = getSharedRegistrationModel();
    if (model && model->isDataAttached()) {
        ppLog().log(fku::level::kInfo, "Data is now attached in OTA APN activation mode. Ignoring previous data de-attach");
        return;
    }
    const int32_t status = model ? model->getRegistrationStatus() : 0;
    if (status == 4 || status == 5) {
        ppLog().log(fku::level::kInfo, "Data is not attached and we are in OTA APN activation mode, resetting the baseband");
        activatingOverOTAAPN_ = false;
        event::global::resetRequest.fire("Resetting baseband since we are not data attached and we are in OTA APN activation mode");
        return;
    }
    ppLog().log(fku::level::kInfo, "Data is not attached in OTA APN activation mode. But we are not registered, ignoring data de-attach");
}

void DataConnectionOTAActivation::dumpState() const {
    DataConnection::dumpState();
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "\tfActivatingOverOTAAPN=%d, fHeartbeatRunning=%d", activatingOverOTAAPN_ ? 1 : 0,
                                   heartbeatRunning_ ? 1 : 0);
}

DataConnectionProvisioning::DataConnectionProvisioning(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "Provisioning", type) {
    logger("DataConnectionProvisioning").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}
DataConnectionProvisioning::~DataConnectionProvisioning() {
    logger("~DataConnectionProvisioning").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

DataConnectionOMADM::DataConnectionOMADM(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "OMADM", type) {
    logger("DataConnectionOMADM").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}
DataConnectionOMADM::~DataConnectionOMADM() {
    logger("~DataConnectionOMADM").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

bool notifyPhoneNumberRegistrationResult(const PhoneNumberRegistrationResult& result) {
    fku::StaticLogger log = makeStaticLogger("ent.notification");
    if (result.signature.empty()) {
        log.log(fku::level::kError, "PNR response with empty signature");
        return false;
    }
    std::optional<std::vector<uint8_t>> signature = kestros::security::base64Decode(result.signature);
    // A signature that does not decode would reach clients empty next to "success".
    if (!signature || signature->empty()) {
        log.log(fku::level::kError, "PNR response with a signature that is not base64");
        return false;
    }
    kestros::qpc::qpc_object_t dict = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(dict, "n", result.phoneNumber.c_str());
    kestros::qpc::qpc_dictionary_set_data(dict, "s", signature->data(), signature->size());
    kestros::qpc::qpc_dictionary_set_string(dict, "status", result.phoneNumber.empty() ? "http-failed" : "success");
    if (!result.verification.empty()) kestros::qpc::qpc_dictionary_set_string(dict, "v", result.verification.c_str());
    if (!result.imsi.empty()) kestros::qpc::qpc_dictionary_set_string(dict, "imsi", result.imsi.c_str());
    TVNQpcServer::sendNotification(kFNKEventIndicatorPhoneNumberRegistrationNotification, dict, kestros::qpc::qpc_object_t{});
    return true;
}
