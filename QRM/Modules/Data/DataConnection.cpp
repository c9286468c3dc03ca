/*
 * Runs one logical data connection, such as internet or MMS, that can sit on either of two
 * DataSettings slots: baseband (kDataContextBB) or Wi-Fi tunnel (kDataContextTech). Requests enter
 * through activateConnection and deactivateConnection, which work on the current slot or choose
 * one and pass the job to its settings. The settings report back through the handleDataSettings
 * methods, which move the current slot, clear the request flags, fall back to baseband or ask the
 * owner for a reactivation. switchOverTo moves a running connection between slots when iRat or a
 * forced type calls for it. Trigger methods let a kind change these decisions, and
 * createDataConnection picks the class for a type.
 */
#include "QRM/Modules/Data/DataConnection.h"

#include <algorithm>
#include <cfloat>
#include <mutex>

#include "QRM/Modules/Data/DataConnectionAgent.h"
#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "kestros/base/Singleton.h"

// The collocation's header clashes with the radio stack's error codes this file uses.
bool isDataCollocationThrottled(int32_t pdpId);

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

// A missing handler counts as not roaming, so the roaming check in
// canActivateDataSettingsForContextType is then skipped instead of refusing the activation.
bool isRoamingAbroad() {
    auto handler = RoamingHandler::instance();
    return handler && handler->isRoaming(0);
}

}  // namespace

// loggerName_ is built from displayName_, and members are initialised in the order the class
// declares them, so displayName_ has to stay declared first. For the name "Metrix" the two become
// "Connection:Metrix" and "DATA:Connection:Metrix".
DataConnection::DataConnection(DataConnectionObserver* owner, std::string name, DataConnectionType type)
    : owner_(owner), type_(type), displayName_("Connection:" + name), loggerName_("DATA:" + displayName_) {
    // Without an owner that provides agents and has a queue, networkAgent_ stays null. That is a
    // normal state, so code that uses the agent has to test it first.
    if (owner_ && owner_->providesNetworkAgents() && owner_->getQueue()) {
        networkAgent_ = DataConnectionAgent::create(type_, loggerName_, owner_->getQueue());
    }
}

DataConnection::~DataConnection() {
    // The back-off timer's callback holds a raw pointer to this connection, so the timer goes
    // first. Both slots are then read directly, past the enable flags, because a disabled context
    // still has this connection registered as an observer.
    handoverBackOffTimer_.reset();
    for (int t : {kDataContextTech, kDataContextBB}) {
        if (settings_[t]) settings_[t]->unregisterObserver(this);
    }
}

// Marks the connection as finished without taking its context down. From here on
// activateConnection and switchOverTo return early, and handleDataSettingsDeactivated no longer
// asks for a reactivation. Dropping the timer also drops a handover that was waiting on it.
void DataConnection::shutdown() {
    shutDown_ = true;
    handoverBackOffTimer_.reset();
}

// Returns 0 for null settings as well as for a missing owner, so callers can pass the result of a
// slot lookup without testing it.
uint64_t DataConnection::imsPrefMaskOf(const DataSettings* settings) const {
    return settings && owner_ ? owner_->getImsPrefMask(settings->getDataContextType()) : 0;
}

uint64_t DataConnection::imsPrefMaskOfAvailable(DataContextType transport) const {
    return imsPrefMaskOf(getSettingsForContextType(transport).get());
}

void DataConnection::notifyAgentStartFailed() {
    if (networkAgent_) networkAgent_->handleStartFailure();
}

// Asks for the interface name with fall-back on, so the agent can be given a name even while no
// slot is current.
void DataConnection::updateNetworkAgent(bool active, bool available) {
    if (networkAgent_) networkAgent_->updateAgentState(active, available, getInterfaceName(true));
}

// Reads the slot by the current type and ignores the enable flags, unlike
// getSettingsForContextType. A context that has just been disabled therefore stays current while
// it goes down, and its deactivated report still matches. Null means either that no type is
// current or that the current slot is empty, so a known type alone does not prove that settings
// exist.
std::shared_ptr<DataSettings> DataConnection::getCurrentSettings() const {
    if (currentDataContextType_ == kDataContextBB || currentDataContextType_ == kDataContextTech) {
        return settings_[currentDataContextType_];
    }
    return nullptr;
}

// Slot 0 belongs to BB and slot 1 to Tech; this must agree with the enum values, since settings_
// is also indexed by type. A disabled context gives null even while its slot is filled, which
// keeps new activations, fall-backs and handovers away from it.
std::shared_ptr<DataSettings> DataConnection::getSettingsForContextType(DataContextType type) const {
    if (type == kDataContextBB) return isCellEnabled_ ? settings_[0] : nullptr;
    if (type == kDataContextTech) return isIWLanEnabled_ ? settings_[1] : nullptr;
    return nullptr;
}

bool DataConnection::hasSettingsForContextType(DataContextType type) const {
    return getSettingsForContextType(type) != nullptr;
}

// Changes the bookkeeping only: no settings are activated or deactivated here. The old settings
// are fetched before the type changes because getCurrentSettings depends on it, and the log names
// both sides.
void DataConnection::setCurrentDataContextType(DataContextType type) {
    auto old = getCurrentSettings();
    currentDataContextType_ = type;
    logger("setCurrentDataContextType")
        .logf(fku::level::kInfo, "settings from %s to %s", describeSettings(old.get()).c_str(),
              describeSettings(getCurrentSettings().get()).c_str());
}

// Leaving one slot need not leave the connection without a context. If BB is current and goes down
// while Tech is activating for a handover, BB is skipped as the current type, Tech is found not
// idle and becomes current. If the other slot is idle, empty or disabled, the type ends as
// Unknown.
void DataConnection::clearCurrentDataContextType() {
    for (int t : {kDataContextBB, kDataContextTech}) {
        auto s = getSettingsForContextType(static_cast<DataContextType>(t));
        if (!s || t == currentDataContextType_ || s->getState() == kDataSettingsStateIdle) continue;
        logger("clearCurrentDataContextType")
            .logf(fku::level::kInfo, "%s is not idle, set current setting to it", getDataContextTypeName(t));
        setCurrentDataContextType(static_cast<DataContextType>(t));
        return;
    }
    setCurrentDataContextType(kDataContextUnknown);
}

// The flag marks an activation that began with no slot current, as opposed to a handover from a
// running one. refuseAllowance and handleDataSettingsNoEffect choose their path by it.
void DataConnection::setActivateFromIdle(bool value) {
    if (value == activateFromIdle_) return;
    logger("setActivateFromIdle").logf(fku::level::kInfo, "Changing fActivateFromIdle from %s to %s",
                                        yesNo(activateFromIdle_), yesNo(value));
    activateFromIdle_ = value;
}

DataContextType DataConnection::getCurrentTransportType() const {
    auto s = getCurrentSettings();
    if (!s) return kDataContextUnknown;
    // A Wi-Fi tunnel may run over cellular: the transport is the context's, not the settings' kind.
    DataContextInterface* context = s->getDataContext();
    return context ? context->getTransportType() : s->getDataContextType();
}

bool DataConnection::isActive() const {
    auto s = getCurrentSettings();
    return s && s->isActive();
}

// Without a current slot Tech is asked before BB, the same preference canActivate uses. The result
// is -1 when neither slot is available, and callers test for a negative id.
int32_t DataConnection::getPdpId() const {
    if (auto s = getCurrentSettings()) return s->getPdpId();
    if (auto s = getSettingsForContextType(kDataContextTech)) return s->getPdpId();
    if (auto s = getSettingsForContextType(kDataContextBB)) return s->getPdpId();
    return -1;
}

// pdpId may be filled in by the kind's trigger; otherwise getPdpId supplies it. The other two
// outputs are reset first, so a kind that skips the settings state reports inactive and Unknown.
// The transport given here is the slot's own type, not the one underneath a tunnel that
// getCurrentTransportType looks for.
void DataConnection::getActivationInfo(int32_t& pdpId, bool& active, bool cellularDataEnabled,
                                       DataContextType& transport) const {
    active = false;
    transport = kDataContextUnknown;
    if (!pdpIdTrigger(pdpId)) pdpId = getPdpId();
    if (skipSettingsStateTrigger(cellularDataEnabled)) return;
    if (auto current = getCurrentSettings()) {
        active = current->isActive();
        transport = current->getDataContextType();
    }
}

// Current settings have the last word even if their name is empty. The fall-back order of Tech, BB
// and then the kind's trigger applies only when there are no current settings and the caller
// allows it.
std::string DataConnection::getInterfaceName(bool fallBack) const {
    if (auto s = getCurrentSettings()) return s->getInterfaceName();
    if (!fallBack) return {};
    if (auto s = getSettingsForContextType(kDataContextTech)) return s->getInterfaceName();
    if (auto s = getSettingsForContextType(kDataContextBB)) return s->getInterfaceName();
    std::string name;
    return getInterfaceNameTrigger(name) ? name : std::string();
}

// BB settings decide whenever they are available, even if Tech is current. Tech is asked only when
// there are none for BB, which is the reverse of the order in getPdpId.
bool DataConnection::waitsForBringUpComplete() const {
    if (auto s = getSettingsForContextType(kDataContextBB)) return s->shouldWaitForBringUpComplete();
    if (auto s = getSettingsForContextType(kDataContextTech)) return s->shouldWaitForBringUpComplete();
    return false;
}

// Returns 0 as soon as one context may come up, trying Tech before BB. A refusal on Tech is not
// final: if Tech gives -1 and BB gives 0, the result is 0. If both refuse, the BB error is
// returned, and the Tech error survives only when there are no BB settings. A kind can answer for
// itself through canActivateTrigger before any of this.
int32_t DataConnection::canActivate(bool quiet) {
    int32_t status = 0;
    if (canActivateTrigger(status)) return status;
    int32_t pdpId = -1;
    bool active = false;
    DataContextType transport = kDataContextUnknown;
    getActivationInfo(pdpId, active, true, transport);
    if (pdpId < 0) return kDataErrorNoSettings;
    // An id can exist without a usable slot, for example when the kind's trigger supplied it. This
    // starting value covers that case, as neither branch below then runs.
    status = kDataErrorNoSettings;
    if (getSettingsForContextType(kDataContextTech)) {
        status = reviseCanActivateResult(canActivateDataSettingsForContextType(kDataContextTech, quiet), kDataContextTech);
        if (status == 0) return 0;
    }
    if (getSettingsForContextType(kDataContextBB)) {
        return reviseCanActivateResult(canActivateDataSettingsForContextType(kDataContextBB, quiet), kDataContextBB);
    }
    return status;
}

// The checks run from the settings' own answer to roaming, throttling and the cellular data
// switch, and the first refusal decides the error. Here 0 means allowed. canActivate passes the
// result through reviseCanActivateResult, so a kind can still change it.
int32_t DataConnection::canActivateDataSettingsForContextType(DataContextType type, bool) {
    auto s = getSettingsForContextType(type);
    if (!s) {
        logger("canActivateDataSettingsForContextType").log(fku::level::kInfo, "No settings");
        return kDataErrorGrabRejected;
    }
    int32_t status = s->canActivate();
    if (status != 0) return status;
    // Abroad the kind decides from the user's switch (some ignore it for a carrier rule).
    if (isRoamingAbroad()) {
        // The starting value is what the caller gets if the kind refuses without setting an error
        // of its own.
        int32_t error = -2;
        if (!connectionInternationalDataRoamingTrigger(owner_->isDataRoamingAllowed(), error, false)) return error;
    }
    // A context throttled after repeated errors takes only the kinds that may pass it.
    if (isDataCollocationThrottled(s->getPdpId()) && !canActivateInThrottlingTrigger(false)) {
        return kDataErrorResourcesUnavailable;
    }
    // The data switch matters for BB alone; a Wi-Fi tunnel is not held back by it. A kind gets
    // past a switch that is off either by ignoring it in general, as DataConnectionUT can, or
    // through its data-off trigger.
    if (type == kDataContextBB && !owner_->isCellularDataEnabled() && !ignoresCellularDataSwitch() &&
        !canActivateWithDataOffTrigger()) {
        return -1;
    }
    return 0;
}

// Reports a failure that has no settings behind it, which is why the log and both events carry -1
// as the PDP id. The connection mask is then what tells listeners which kind of connection failed.
void DataConnection::postActivateFailed(int32_t family, int32_t error) {
    const int32_t mask = static_cast<int32_t>(connectionMaskOf(type_));
    logger("postActivateFailed")
        .logf(fku::level::kInfo, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x) }", -1, error,
              getConnectionMaskLetters(static_cast<uint32_t>(mask)).c_str(), static_cast<unsigned>(mask));
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, {-1, 0, 0, error, mask, 55}});
    event::data::pdpContextActivateError.fire(-1, QRMError(error), static_cast<int32_t>(mask), IPFamily(family));
}

// With current settings the request simply goes to them. Otherwise the slot is chosen in a fixed
// order: forced type, pending fall-back, the one slot that has settings, and last the iRat link
// type. Success here means only that the settings were asked; the outcome arrives later in a
// handleDataSettings report.
void DataConnection::activateConnection(int32_t family, const std::string& reason, const std::string& requester) {
    fku::StaticLogger log = logger("activateConnection");
    if (shutDown_) return;
    // A kind that rejects the request changes no state and fires no failure event; only the
    // network agent hears of it. The no-settings case at the end does both.
    if (int32_t status = 0; rejectActivationTrigger(status)) {
        notifyAgentStartFailed();
        return;
    }
    if (auto current = getCurrentSettings()) {
        log.logf(fku::level::kInfo, "Already on %s, activating", current->getDisplayName().c_str());
        // Families are added up, not replaced: with mask 1 already stored, a request for 2 leaves
        // 3. A later reactivation, fall-back or handover uses the sum, while the settings are
        // given just the newly requested family.
        activatingIpFamily_ |= family;
        activateOriginator_ = true;
        current->activateDataSettings(family, reason, requester, false);
        return;
    }
    DataContextType t;
    // A forced type comes before the fall-back, so a fall-back to BB cannot undo a force to Tech.
    // The settings of the forced type are not checked here; if they are absent, the lookup after
    // the selection fails.
    if (forceContextType_ != kDataContextUnknown) {
        log.logf(fku::level::kInfo, "Force Context Type is defined as %s, use it", getDataContextTypeName(forceContextType_));
        t = forceContextType_;
    } else if (fallbackContextType_ != kDataContextUnknown) {
        log.logf(fku::level::kInfo, "We are under falling back to %s, use it", getDataContextTypeName(fallbackContextType_));
        t = fallbackContextType_;
    } else if (!getSettingsForContextType(kDataContextTech)) {
        log.logf(fku::level::kInfo, "No DataSettings for %s, skipping to BB", getDataContextTypeName(kDataContextTech));
        t = kDataContextBB;
    } else if (!getSettingsForContextType(kDataContextBB)) {
        t = kDataContextTech;
    } else {
        log.logf(fku::level::kInfo, "DataSettings for %s found, checking iRat for link Type",
                 getDataContextTypeName(kDataContextTech));
        // iRat is consulted only when both slots are usable. Tech needs both its recommendation
        // and the owner's policy; an answer other than Tech, including none yet, ends on BB so
        // that the request does not wait.
        const int32_t link = getiRatAppLinkTypeForConnection(getiRatController().get(), type_);
        if (link == kDataContextTech) {
            t = kDataContextTech;
            if (!owner_->getiWLanPolicy(type_)) {
                log.logf(fku::level::kInfo, "Policy doesn't allow Tech connection on %s, skipping to BB",
                         getDataConnectionTypeName(type_));
                t = kDataContextBB;
            }
        } else {
            if (link != kDataContextBB) log.log(fku::level::kInfo, "No initial Link Type from iRat yet, skipping to BB");
            t = kDataContextBB;
        }
    }
    // The kind has the last word and may override even a forced type. Its choice is looked up
    // again below, since it can name a slot that has no settings.
    t = contextSelectionTrigger(t);
    if (auto s = getSettingsForContextType(t)) {
        // Asked before the state changes, so a kind that takes over here leaves no current slot
        // and no request flags behind.
        if (willActivateTrigger(family)) {
            log.log(fku::level::kInfo, "Bail activation due to will activate trigger");
            return;
        }
        // The slot, families and flags are set before the settings are called, so a report that
        // arrives during that call already finds this slot current and the request recorded.
        // Clearing the fall-back type makes it count for one attempt only.
        setCurrentDataContextType(t);
        fallbackContextType_ = kDataContextUnknown;
        activatingIpFamily_ |= family;
        activateOriginator_ = true;
        setActivateFromIdle(true);
        s->activateDataSettings(family, reason, requester, false);
        return;
    }
    // The request is remembered although no slot is current, and no failure is reported. When
    // settings arrive, setDataSettings can ask for the activation through its own trigger, and the
    // stored families are still there.
    if (activateWithNoSettingsTrigger()) {
        activatingIpFamily_ |= family;
        activateOriginator_ = true;
        return;
    }
    log.logf(fku::level::kInfo, "No DataSettings for %s, failing", getDataContextTypeName(t));
    postActivateFailed(family, kDataErrorNoSettings);
    notifyAgentStartFailed();
}

void DataConnection::deactivateConnection(int32_t family, const std::string& reason, const std::string& requester) {
    fku::StaticLogger log = logger("deactivateConnection");
    auto current = getCurrentSettings();
    if (!current) {
        log.log(fku::level::kInfo, "Connection not active, bailing");
        return;
    }
    log.logf(fku::level::kInfo, "deactivating %s", current->getDisplayName().c_str());
    // The agent hears of a failure only while a request is still open. The flag has to be cleared
    // before the settings are told to go down, because handleDataSettingsDeactivated reads it as a
    // sign that the connection is still wanted and would ask for a reactivation.
    if (activateOriginator_) notifyAgentStartFailed();
    activateOriginator_ = false;
    activatingAcrossSimSwap_ = false;
    automaticReactivations_ = 0;
    current->deactivateDataSettings(family, reason, requester);
}

// Repeats an open request with the families gathered so far. It goes straight to the current
// settings when there are some, the request is still this connection's own and no SIM swap is in
// progress. Otherwise the kind must agree, and activateConnection then chooses a slot from the
// start.
void DataConnection::reactivateConnection() {
    auto current = getCurrentSettings();
    logger("reactivateConnection").logf(fku::level::kInfo, "%d, fActivateOriginator: %d, fIsActivatingAccrossSimSwap: %d",
                                         current ? 1 : 0, activateOriginator_ ? 1 : 0, activatingAcrossSimSwap_ ? 1 : 0);
    if (current && activateOriginator_ && !activatingAcrossSimSwap_) {
        current->activateDataSettings(activatingIpFamily_, "reactivate", "Telvane", false);
    } else if (reactivateWithoutSettingsTrigger()) {
        activateConnection(activatingIpFamily_, "reactivate", "Telvane");
    } else {
        logger("reactivateConnection").log(fku::level::kInfo, "can not reactivate");
    }
}

// Tells whether this connection should be brought back, and with which id and priority; it starts
// nothing itself. Both outputs are written only when the result is true. Tech settings supply them
// if available, otherwise BB.
bool DataConnection::reactivationRequired(int32_t& pdpId, int32_t& priority, bool force) {
    fku::StaticLogger log = logger("reactivationRequired");
    if (!allowsReactivation()) return false;
    // Only a kind that decides its own assertion state is brought back; a plain connection waits
    // for its next request.
    bool asserted = false;
    if (!hasDataAssertionsTrigger(asserted) || !asserted) return false;
    // cleanupFailedConnection sets this flag after a failed reactivation. It blocks further tries
    // until new settings arrive, an activation succeeds or the caller forces one.
    if (reactivationFailed_ && !force) {
        log.log(fku::level::kInfo, "reactivation might be required but have previous failure");
        return false;
    }
    if (auto s = getSettingsForContextType(kDataContextTech)) {
        pdpId = s->getPdpId();
        priority = s->getPriority();
        log.logf(fku::level::kInfo, "reactivation might be required, id=%d, priority=%d", pdpId, priority);
        return true;
    }
    if (auto s = getSettingsForContextType(kDataContextBB)) {
        pdpId = s->getPdpId();
        priority = s->getPriority();
        log.logf(fku::level::kInfo, "reactivation might be required BB, id=%d, priority=%d", pdpId, priority);
        return true;
    }
    return false;
}

bool DataConnection::prepareToReactivate() {
    if (canActivate(false) != 0) {
        logger("prepareToReactivate").log(fku::level::kInfo, "can not reactivate");
        return false;
    }
    logger("prepareToReactivate").log(fku::level::kInfo, "can reactivate");
    // Records that the next activation is a reactivation. cleanupFailedConnection uses this to
    // tell it from a first activation when it fails.
    reactivating_ = true;
    return true;
}

// The result tells the caller whether the connection should now be activated with the new
// settings, not whether the slot was replaced. Replacement is reported through changed, which is
// only ever set to true here, so the caller has to start it at false. Null settings empty the slot
// and leave the current type as it is.
bool DataConnection::setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>& settings,
                                     bool& changed) {
    if (type != kDataContextBB && type != kDataContextTech) return false;
    std::shared_ptr<DataSettings>& slot = settings_[type];
    if (slot == settings) return false;
    if (slot) {
        // Active settings in the current slot stay until they go down, as observers were already
        // told that they are up. Both the slot and changed are left untouched. Settings that are
        // inactive, or in the other slot, can be replaced at once.
        if (type == currentDataContextType_ && slot->isActive()) {
            logger("setDataSettings").log(fku::level::kInfo,
                                          "Can not abandon settings for which we posted active status already. Have to wait till it goes down");
            return false;
        }
        slot->unregisterObserver(this);
    }
    slot = settings;
    changed = true;
    if (!settings) return false;
    // A failure with the old settings says nothing about the new ones, so reactivation is allowed
    // again.
    reactivationFailed_ = false;
    settings->registerObserver(this);
    logger("setDataSettings").logf(fku::level::kInfo,
                                   "contextType = %d, current = %d, fActiveOriginator = %d, fIsActivatingAccrossSimSwap = %d by %s",
                                   type, currentDataContextType_, activateOriginator_ ? 1 : 0, activatingAcrossSimSwap_ ? 1 : 0,
                                   settings->getDisplayName().c_str());
    // This happens when the current slot's settings are swapped during an open request. The type
    // and the request flag outlive the old settings, so the new ones have to be asked again or the
    // request would hang.
    if (type == currentDataContextType_ && activateOriginator_) {
        logger("setDataSettings").log(fku::level::kInfo, "Connection was in activating state, need to activate with new settings");
        return true;
    }
    if (shouldActivateOnObtainingDataSettingsTrigger()) {
        logger("setDataSettings").log(fku::level::kInfo, "activating due to data settings trigger");
        return true;
    }
    updateCurrentImsPref(getCurrentSettings().get(), false);
    return false;
}

// Second half of the move that handleDataSettingsActivateFailed prepares. The fall-back type is
// used up even if nothing starts. A slot that became current in the meantime wins, and a request
// withdrawn by deactivateConnection has cleared activateOriginator_, so nothing is started for it.
void DataConnection::fallbackActivate(DataContextType type) {
    fallbackContextType_ = kDataContextUnknown;
    if (auto current = getCurrentSettings()) {
        logger("fallbackActivate").logf(fku::level::kInfo, "Activation is already going on on %s?, abort falling back to %s.",
                                        current->getDisplayName().c_str(), getDataContextTypeName(type));
        return;
    }
    auto s = getSettingsForContextType(type);
    if (activateOriginator_ && s) {
        logger("fallbackActivate").logf(fku::level::kInfo, "fallback to activate %s", getDataContextTypeName(type));
        setCurrentDataContextType(type);
        setActivateFromIdle(true);
        s->activateDataSettings(activatingIpFamily_, "fallback Activation", "Telvane", false);
    }
}

// Returns true only if the flag really changed. Slot 0 is used directly because, once the flag is
// off, getSettingsForContextType hides these settings and they could no longer be told to go down.
// Enabling does not activate; it only refreshes the IMS preference.
bool DataConnection::enableBBContext(bool enable) {
    if (enable == isCellEnabled_) return false;
    isCellEnabled_ = enable;
    logger("enableBBContext").logf(fku::level::kInfo, "Cellular context is %s", enable ? "enabled" : "disabled");
    if (!enable && settings_[0]) {
        settings_[0]->deactivateDataSettings(kDataProtocolFamilyIPv4v6, "Cellular context is disabled.", "Telvane");
    } else if (enable && settings_[0]) {
        updateCurrentImsPref(settings_[0].get(), false);
    }
    return true;
}

// Does for slot 1 what enableBBContext does for slot 0, with the flag again changed before the
// settings are called.
bool DataConnection::enableiWLanContext(bool enable) {
    if (enable == isIWLanEnabled_) return false;
    isIWLanEnabled_ = enable;
    logger("enableiWLanContext").logf(fku::level::kInfo, "Wifi context is %s", enable ? "enabled" : "disabled");
    if (!enable && settings_[1]) {
        settings_[1]->deactivateDataSettings(kDataProtocolFamilyIPv4v6, "Wifi context is disabled.", "Telvane");
    } else if (enable && settings_[1]) {
        updateCurrentImsPref(settings_[1].get(), false);
    }
    return true;
}

void DataConnection::setConnectionAsserted(bool asserted) {
    if (asserted == asserted_) return;
    logger("setConnectionAsserted").logf(fku::level::kInfo, "from %s to %s", yesNo(asserted_), yesNo(asserted));
    asserted_ = asserted;
    updateAssertionState(false);
}

// The list holds weak references, so it does not keep an assertion alive. An entry whose owner has
// let go stays in the list until removeAssertion clears it out.
void DataConnection::addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion) {
    auto record = assertion.lock();
    logger("addAssertion").logf(fku::level::kInfo, "connection asserted %s", record ? record->name.c_str() : "");
    assertions_.push_back(assertion);
    updateAssertionState(false);
}

// Takes no argument: it drops the entries that have expired, so the holder has to release its
// assertion before this is called. If one of three was released, two remain and nothing else
// happens. Only an empty list leads to an update.
void DataConnection::removeAssertion() {
    fku::StaticLogger log = logger("removeAssertion");
    assertions_.erase(std::remove_if(assertions_.begin(), assertions_.end(), [](const auto& w) { return w.expired(); }),
                      assertions_.end());
    log.logf(fku::level::kInfo, "connection assertion removed remaining = %lu", static_cast<unsigned long>(assertions_.size()));
    if (!assertions_.empty()) return;
    log.log(fku::level::kInfo, "all assertions went away");
    bool immediate = false;
    // The kind may turn this into an immediate tear-down; without that the normal rules in
    // passAssertionState apply.
    assertionsGoneTrigger(immediate);
    updateAssertionState(immediate);
}

// Decides what becomes of the current context after a change in assertions. The kind may settle
// it, then a move to the preferred transport's APN is tried, and only if neither takes over does
// passAssertionState look at a tear-down.
void DataConnection::updateAssertionState(bool immediate) {
    auto current = getCurrentSettings();
    if (!current) return;
    // A kind may handle the update itself, or change whether the context goes down now.
    if (connectionAssertionUpdateTrigger(immediate)) return;
    // Where the application type now prefers the other transport and its APN, a connection that
    // nobody asserts moves there instead of keeping this context up.
    const DataContextType preferred = getPreferredLinkType();
    // Unknown means that neither a forced type nor iRat gives a direction, so there is nothing to
    // move to. A move counts as handled only if the settings accept it in checkSwitchAPN.
    if (preferred != kDataContextUnknown && preferred != currentDataContextType_) {
        const int32_t appType = contextTypeToIRatCategory(type_);
        if (needToSwitchAPN(current.get(), appType, preferred) && current->checkSwitchAPN(appType, preferred)) return;
    }
    passAssertionState(*current, immediate);
}

void DataConnection::passAssertionState(DataSettings& current, bool immediate) {
    // A context with a collocation leaves the tear-down to it (inactivity time-out, idle rules).
    if (DataContextInterface* context = current.getDataContext(); context && context->assertionUpdate(&current, immediate)) {
        return;
    }
    // A context that nobody asserts any more goes down: at once when asked, else when it is
    // neither wanted by this connection nor by another user of the same settings.
    if (!current.hasDataAssertions() && (immediate || !activateOriginator_)) {
        // Settings that are idle or already going down need no second request. A connection still
        // coming up for its own request has activateOriginator_ set and gets here only with
        // immediate; once it is up, resetActivation has cleared the flag and missing assertions
        // are enough.
        if (current.isActive() || current.getState() == kDataSettingsStateActivating) {
            current.deactivateDataSettings(kDataProtocolFamilyAny, "no assertions", "Telvane");
        }
    }
}

// Returns 0 when the baseband context is disabled or has no settings.
uint32_t DataConnection::getBBConnectionMask() const {
    auto bb = getSettingsForContextType(kDataContextBB);
    return bb ? bb->getConnectionMask(false) : 0;
}

// Packet, quality and QoS requests can arrive while no slot is current. They then go to the BB
// settings first and to Tech only if there are none, unlike the id and name lookups, which prefer
// Tech.
std::shared_ptr<DataSettings> DataConnection::requestTarget() const {
    if (auto s = getCurrentSettings()) return s;
    if (auto s = getSettingsForContextType(kDataContextBB)) return s;
    return getSettingsForContextType(kDataContextTech);
}

void DataConnection::setPacketNotificationFilter(bool enable, const kestros::plist::Value& filter) {
    logger("setPacketNotificationFilter").logf(fku::level::kInfo, "enable=%s", yesNo(enable));
    // A target without settings or without a data context makes the request a silent no-op.
    // dropIPPackets and setQuality do the same.
    auto target = requestTarget();
    if (DataContextInterface* context = target ? target->getDataContext() : nullptr) {
        context->setPacketNotificationFilter(enable, filter);
    }
}

void DataConnection::dropIPPackets(const kestros::plist::Value& packets) {
    auto target = requestTarget();
    if (DataContextInterface* context = target ? target->getDataContext() : nullptr) context->dropIPPackets(packets);
}

void DataConnection::setQuality(bool good, uint32_t value) {
    logger("setQuality").logf(fku::level::kInfo, "isQualityGood=%s", yesNo(good));
    auto target = requestTarget();
    if (DataContextInterface* context = target ? target->getDataContext() : nullptr) context->setQuality(good, value);
}

int32_t DataConnection::requestQos(int32_t family, int32_t flow, const kestros::plist::Value& params, int32_t index) {
    logger("requestQos").logf(fku::level::kInfo, "ipFamily=%s, flowType=%s", getDataProtocolFamilyName(family),
                              flow == 0 ? "kDataQosFlowTypeAudio" : flow == 1 ? "kDataQosFlowTypeVideo" : "Unknown DataQosFlowType");
    auto target = requestTarget();
    return target ? target->requestQos(family, flow, index, params) : kDataContextUnknown;
}

void DataConnection::setForceContextType(bool set, DataContextType type, bool switchNow) {
    fku::StaticLogger log = logger("setForceContextType");
    if (set) {
        log.logf(fku::level::kInfo, "set forced type from %s to %s%s, while current context type is %s",
                 getDataContextTypeName(forceContextType_), getDataContextTypeName(type), switchNow ? " and force switch" : "",
                 getDataContextTypeName(currentDataContextType_));
        // Stored before a switch is tried, so that getPreferredLinkType and iRatChanged already
        // follow the forced type while the handover is under way. Without switchNow it takes
        // effect at the next activation or switch.
        forceContextType_ = type;
        if (type != kDataContextUnknown && switchNow && !switchOverTo(type, "Switch to forced context type")) {
            if (auto current = getCurrentSettings()) {
                log.logf(fku::level::kInfo, "handover to forced type %s failed, deactivate current context %s",
                         getDataContextTypeName(type), getDataContextTypeName(currentDataContextType_));
                current->deactivateDataSettings(kDataProtocolFamilyIPv4v6, "Handover to Foced Type Failed.", "Telvane");
            }
        }
        return;
    }
    log.logf(fku::level::kInfo, "clear forced type from %s%s, while current context type is %s",
             getDataContextTypeName(forceContextType_), switchNow ? " and switch back" : "",
             getDataContextTypeName(currentDataContextType_));
    // Has to be cleared before the preferred type is asked for, since getPreferredLinkType would
    // otherwise return the forced type again. If iRat has no answer yet, the connection stays
    // where it is.
    forceContextType_ = kDataContextUnknown;
    if (switchNow) {
        if (const DataContextType preferred = getPreferredLinkType(); preferred != kDataContextUnknown) {
            switchOverTo(preferred, "Switch back to iRat type when context is not forced");
        }
    }
}

// A forced type hides whatever iRat recommends. The result can be Unknown, so callers check for
// that or pass it to switchOverTo, which ignores it.
DataContextType DataConnection::getPreferredLinkType() const {
    DataContextType t = forceContextType_;
    if (t == kDataContextUnknown) {
        t = static_cast<DataContextType>(getiRatAppLinkTypeForConnection(getiRatController().get(), type_));
    }
    logger("getPreferredLinkType").logf(fku::level::kInfo, "current preferred context type is %s", getDataContextTypeName(t));
    return t;
}

// The baseband settings answer if they are available, whichever slot is current. With no settings
// in either slot the answer is no.
bool DataConnection::isSwitchOverSupported() const {
    if (auto s = getSettingsForContextType(kDataContextBB)) return s->isSwitchOverSupported();
    if (auto s = getSettingsForContextType(kDataContextTech)) return s->isSwitchOverSupported();
    return false;
}

// Drops changes for other application types and link values other than the two contexts. A change
// that agrees with the forced type passes; one that contradicts it is logged and ignored, so iRat
// cannot pull the connection off a forced context.
void DataConnection::iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode) {
    if (linkType != kDataContextBB && linkType != kDataContextTech) return;
    if (appType != contextTypeToIRatCategory(type_) || !isSwitchOverSupported()) return;
    const auto link = static_cast<DataContextType>(linkType);
    if (forceContextType_ == kDataContextUnknown || forceContextType_ == link) {
        switchOverTo(link, "iRatReasonCode: " + std::to_string(reasonCode));
        return;
    }
    logger("iRatChanged").logf(fku::level::kInfo, "Forced Context Type is %s, forbidden to switch to %s",
                               getDataContextTypeName(forceContextType_), getDataContextTypeName(link));
}

// The result is a constant false, so switchOverTo can return it directly to say that no switch was
// started. A waiting handover is dropped at the same time, as a newer decision has replaced it.
bool DataConnection::discardPendingSwitch() {
    if (handoverBackOffTimer_) {
        logger("switchOverTo").log(fku::level::kInfo, "We have pending handover that is not needed anymore, discarding it");
        handoverBackOffTimer_.reset();
    }
    return false;
}

// Ends the connection instead of moving it. The request flags go first, so that the deactivation
// that follows is not taken for an unexpected drop and answered with a reactivation.
void DataConnection::takeDown(const std::string& reason) {
    if (activateOriginator_) notifyAgentStartFailed();
    activateOriginator_ = false;
    activatingAcrossSimSwap_ = false;
    handOverNotPossibleTrigger(kDataProtocolFamilyIPv4v6, reason);
}

// Returns true if a move was started or put on hold, and false if nothing was begun, which
// includes the cases where the connection is taken down. It tries MOBIKE first, then handles a
// target that is already current, and last activates the other slot beside the running one. The
// current type does not change here; adoptOtherSettings does that once the target reports that it
// is up.
bool DataConnection::switchOverTo(DataContextType target, const std::string& reason) {
    fku::StaticLogger log = logger("switchOverTo");
    auto current = getCurrentSettings();
    if (target == kDataContextUnknown || !current || shutDown_) return false;
    bool useMobike = false;
    // If the context can judge a MOBIKE move, its answer is final: either the tunnel moves or
    // nothing happens. Only when it cannot does the comparison of slots below begin.
    if (isMOBIKEPossible(target, useMobike)) {
        if (!useMobike) return discardPendingSwitch();
        return startMobike(*current, target, reason);
    }
    // The same slot can still need action. A Tech tunnel running over BB, with Tech now
    // recommended, has the right slot but the wrong transport beneath it, so it is taken down. A
    // BB context that is already on BB just drops a pending switch.
    if (target == currentDataContextType_) {
        if (shouldActOnTransportTypeChangeTo(target)) {
            log.logf(fku::level::kInfo, "iRat transport type is change to %s for %s, deactivating it",
                     getDataContextTypeName(target), current->getDisplayName().c_str());
            takeDown("transport type changed");
        }
        return discardPendingSwitch();
    }
    log.logf(fku::level::kInfo, "Currently activated or activating on %s, iRat recommend %s",
             getDataContextTypeName(currentDataContextType_), getDataContextTypeName(target));
    // Three answers are possible: Unknown means to take the connection down, the target means to
    // go on, and a different type means to stay on the current slot.
    const DataContextType possible = handoverPossible(target);
    if (possible == kDataContextUnknown) {
        log.logf(fku::level::kInfo, "handoverPossible got unknown, deactivating %s", current->getDisplayName().c_str());
        takeDown("Should deactivate rather than switchover");
        return discardPendingSwitch();
    }
    auto targetSettings = getSettingsForContextType(target);
    if (possible != target || !targetSettings) return discardPendingSwitch();
    // Only a context that exists can object. Settings that have none yet are allowed to go on to
    // activation.
    if (DataContextInterface* targetContext = targetSettings->getDataContext();
        targetContext && !targetContext->canStartHandover()) {
        log.logf(fku::level::kInfo, "%s can not start a handover", targetSettings->getDisplayName().c_str());
        return discardPendingSwitch();
    }
    if (useMobike) return startMobike(*current, target, reason);
    DataContextInterface* context = current->getDataContext();
    // The running context cannot be left yet, so the move waits. When the time is up the preferred
    // type is asked for again, so a recommendation that changed during the wait is followed
    // instead of the old target. True is returned, so a forced switch on hold is not treated as
    // failed.
    if (context && context->shouldHandoverBePended()) {
        log.logf(fku::level::kInfo, "Can't handover from %s right now, pending switch to %s",
                 getDataContextTypeName(currentDataContextType_), getDataContextTypeName(target));
        handoverBackOffTimer_.reset();
        // The timer lives in this connection and dies with it, so the raw pointer never dangles.
        handoverBackOffTimer_ = DataTimer::create("handover back off timer", kHandoverBackOffMs, 1, owner_->getQueue(),
                                                  [this, reason] {
                                                      logger("handoverBackOffTimer").log(fku::level::kInfo, "handover back off timer");
                                                      handoverBackOffTimer_.reset();
                                                      switchOverTo(getPreferredLinkType(), reason);
                                                  });
        return true;
    }
    log.logf(fku::level::kInfo, "Currently activated or activating on %s, switching over to %s",
             getDataContextTypeName(currentDataContextType_), getDataContextTypeName(target));
    handoverBackOffTimer_.reset();
    // The target should carry the families that are up now. If the context names none in
    // particular, or there is no context, the families gathered from the requests are used.
    int32_t family = static_cast<int32_t>(context ? context->getActiveFamilies() : kDataProtocolFamilyAny);
    if (family == kDataProtocolFamilyAny) family = activatingIpFamily_;
    // The last argument is true here and false for the plain activations elsewhere, which tells
    // the settings that this is a handover. The old context is not deactivated from here.
    targetSettings->activateDataSettings(family, reason, "Telvane", true);
    return true;
}

// Moves the existing tunnel to another transport, so neither the current slot nor the request
// flags change. A back-off timer still running from an earlier handover would compete with this
// move and is dropped.
bool DataConnection::startMobike(DataSettings& current, DataContextType target, const std::string& reason) {
    logger("switchOverTo").logf(fku::level::kInfo, "Try to MOBIKE handover to %s", getDataContextTypeName(target));
    handoverBackOffTimer_.reset();
    // The result comes back as the settings' MOBIKE report.
    if (DataContextInterface* context = current.getDataContext()) context->mOBIKEHandoverTo(target, reason);
    return true;
}

void DataConnection::handleDataSettingsMOBIKEDone(const std::shared_ptr<DataSettings>& s, bool succeeded) {
    QRM_ASSERT(s);
    if (mobikeDoneTrigger(s.get(), succeeded)) return;
    logger("handleDataSettingsMOBIKEDone").logf(fku::level::kInfo, "MOBIKE handover %s.", succeeded ? "succeeded" : "failed");
}

// Giving back the current type means to stay put: switchOverTo sees that it differs from the
// target and drops the move.
DataContextType DataConnection::handoverPossible(DataContextType target) {
    if (getSettingsForContextType(target)) {
        logger("handoverPossible").log(fku::level::kInfo, "have settings to handover to, good to go");
        return target;
    }
    logger("handoverPossible").log(fku::level::kInfo, "not enough settings for handover");
    return currentDataContextType_;
}

// The result says whether the context could judge the move, and useMobike says whether to make it.
// False with useMobike false, as when BB is current, sends switchOverTo on to its slot-to-slot
// logic.
bool DataConnection::isMOBIKEPossible(DataContextType target, bool& useMobike) {
    useMobike = false;
    // Only a Wi-Fi tunnel moves; with baseband settings the connection switches contexts instead.
    if (currentDataContextType_ != kDataContextTech || getSettingsForContextType(kDataContextBB)) return false;
    auto current = getCurrentSettings();
    DataContextInterface* context = current ? current->getDataContext() : nullptr;
    return context && context->isMOBIKEPossibleTo(target, useMobike);
}

// Compares the requested transport with the one the context really runs over. For a Tech tunnel
// over BB, a request for Tech is a change and a request for BB is not. A baseband context never
// counts as changed.
bool DataConnection::shouldActOnTransportTypeChangeTo(DataContextType transport) {
    auto current = getCurrentSettings();
    const DataContextType under = getCurrentTransportType();
    logger("shouldActOnTransportTypeChangeTo")
        .logf(fku::level::kInfo, "Current context is %s over %s, new transport type is %s.",
              getDataContextTypeName(currentDataContextType_), getDataContextTypeName(under), getDataContextTypeName(transport));
    return current && currentDataContextType_ == kDataContextTech && transport != under;
}

// By default a connection may not come up on a line that is not provisioned. quiet only holds back
// the log line and has no effect on the answer.
bool DataConnection::canActivateWhileNonProvisionedTrigger(bool quiet) const {
    if (!quiet) logger("canActivateWhileNonProvisionedTrigger").log(fku::level::kInfo, "Can not activate while not provisioned");
    return false;
}

// By default a handover that cannot be done ends the current context. takeDown clears the request
// flags before it calls this.
void DataConnection::handOverNotPossibleTrigger(int32_t family, const std::string& reason) {
    auto current = getCurrentSettings();
    logger("handOverNotPossibleTrigger").logf(fku::level::kInfo, "%s", current ? "" : "No settings ?? Do nothing");
    if (current) current->deactivateDataSettings(family, reason, "Telvane");
}

// Null asks for the mask of this kind without conditions. With settings given, the mask counts
// only if they are the current ones, so a connection does not claim a context it is not using.
uint32_t DataConnection::getConnectionMaskFor(const DataSettings* settings) const {
    if (settings && !isCurrentSettings(settings)) return 0;
    return connectionMaskOf(type_);
}

// Compares by identity in the current slot and ignores the enable flags, so the reports of a
// disabled context still count until it is down. Without a current type no settings match.
bool DataConnection::isCurrentSettings(const DataSettings* settings) const {
    QRM_ASSERT(settings);
    if (currentDataContextType_ == kDataContextUnknown) return false;
    QRM_ASSERT(currentDataContextType_ == kDataContextBB || currentDataContextType_ == kDataContextTech);
    return settings_[currentDataContextType_].get() == settings;
}

// Says yes only if the settings are current, the other transport has settings with a different PDP
// id, the context is not the forced one and nobody asserts it. With equal ids, say 1 and 1, there
// is no other APN to move to.
bool DataConnection::needToSwitchAPN(const DataSettings* settings, int32_t appType, DataContextType transport) {
    fku::StaticLogger log = logger("needToSwitchAPN");
    if (transport == kDataContextUnknown || appType != contextTypeToIRatCategory(type_)) return false;
    const std::shared_ptr<DataSettings> current = getCurrentSettings();
    const std::shared_ptr<DataSettings> next = getSettingsForContextType(transport);
    if (!settings || current.get() != settings || !next) return false;
    if (settings->getPdpId() == next->getPdpId()) return false;
    if (settings->getDataContextType() == forceContextType_) {
        log.logf(fku::level::kInfo, "on Forced Context Type %s right now, should not switch APN",
                 getDataContextTypeName(forceContextType_));
        return false;
    }
    if (!hasDataAssertions(settings)) {
        log.logf(fku::level::kInfo, "need to switch APN from %s to %s", settings->getAPNName().c_str(),
                 next->getAPNName().c_str());
        return true;
    }
    log.log(fku::level::kInfo, "has data assertion, should not switch APN");
    return false;
}

// Settings that are not current are never asserted by this connection. Otherwise the explicit flag
// and the assertion list are checked first, and the kind's own trigger is asked only if both give
// nothing.
bool DataConnection::hasDataAssertions(const DataSettings* settings) const {
    QRM_ASSERT(settings);
    if (!isCurrentSettings(settings)) return false;
    // Ignoring the data switch lets a kind come up with data off, not keep the baseband context:
    // only the kinds that say so stay asserted.
    if (settings->getDataContextType() == kDataContextBB && !owner_->isCellularDataEnabled() &&
        !assertedWhenDataOffTrigger(false, true)) {
        return false;
    }
    if (isAsserted()) {
        logger("hasDataAssertions").logf(fku::level::kInfo, "asserted by fAsserted:%d fCurrentAssertions:%d",
                                          asserted_ ? 1 : 0, assertions_.empty() ? 0 : 1);
        return true;
    }
    bool asserted = false;
    return hasDataAssertionsTrigger(asserted) && asserted;
}

bool DataConnection::isInternalUse(const DataSettings* settings) const {
    if (!isCurrentSettings(settings) || !internalUseTrigger()) return false;
    logger("isInternalUse").log(fku::level::kInfo, "is for internal use");
    return true;
}

bool DataConnection::needsInternetIfSamePdp(const DataSettings* settings) const {
    QRM_ASSERT(settings);
    // The data plan monitor that would ask for internet on the same PDP is not on this device.
    auto current = getCurrentSettings();
    if (current.get() == settings) {
        logger("needsInternetIfSamePdp").logf(fku::level::kInfo, "from %s %s", settings->getDisplayName().c_str(), yesNo(false));
    } else {
        logger("needsInternetIfSamePdp").logf(fku::level::kInfo, "ignoring from %s, we are on %s",
                                               settings->getDisplayName().c_str(), describeSettings(current.get()).c_str());
    }
    return false;
}

void DataConnection::markConnection() {
    marked_ = true;
    markTrigger();
}

// True while a request made through this connection is still open. Once the activation is
// reported, resetActivation clears the flag, so on the default path this does not mean that the
// connection is up.
bool DataConnection::isOriginator(const DataSettings* settings) const {
    return isCurrentSettings(settings) && activateOriginator_;
}

// Closes the current request after the connection has come up. The gathered families are dropped
// too, so the next request starts from a fresh mask. The current type stays, since the context is
// now in use.
void DataConnection::resetActivation() {
    activatingIpFamily_ = kDataProtocolFamilyAny;
    setActivateFromIdle(false);
    reactivationFailed_ = false;
    reactivating_ = false;
    activateOriginator_ = false;
    activatingAcrossSimSwap_ = false;
}

// If no slot is current, the settings are coming up without a request having chosen them here, and
// the connection joins them. activateOriginator_ is left alone, so joining does not make this
// connection the one that asked. If other settings are current, the report belongs to a handover
// target and changes nothing yet.
void DataConnection::handleDataSettingsActivating(const std::shared_ptr<DataSettings>& s) {
    QRM_ASSERT(s);
    if (activatingTrigger(s.get())) return;
    if (auto current = getCurrentSettings()) {
        if (current != s) {
            logger("handleDataSettingsActivating").logf(fku::level::kInfo, "ignoring from %s, we are on %s",
                                                         s->getDisplayName().c_str(), current->getDisplayName().c_str());
        }
        return;
    }
    if (s == settings_[1]) setCurrentDataContextType(kDataContextTech);
    else if (s == settings_[0]) setCurrentDataContextType(kDataContextBB);
    else QRM_ASSERT(false && "Connection activating from wrong settings");
    setActivateFromIdle(true);
    logger("handleDataSettingsActivating").logf(fku::level::kInfo, "from %s", s->getDisplayName().c_str());
}

// Makes the other slot current when a handover target is up. It does nothing without current
// settings, for settings in neither slot, or when the kind handles the change itself. The old
// settings are not deactivated here; their later deactivated report no longer matches and is
// ignored.
void DataConnection::adoptOtherSettings(const std::shared_ptr<DataSettings>& s, const char* method, const char* verb) {
    auto current = getCurrentSettings();
    if (!current || (s != settings_[0] && s != settings_[1]) || otherSettingsActivatedTrigger(s.get())) return;
    logger(method).logf(fku::level::kInfo, "%s is preferred, we are on %s, %s", s->getDisplayName().c_str(),
                        current->getDisplayName().c_str(), verb);
    setCurrentDataContextType(s == settings_[1] ? kDataContextTech : kDataContextBB);
    automaticReactivations_ = 0;
    resetActivation();
}

// The settings had nothing to do because they were already in the requested state. For settings
// that are not current this is treated like a finished handover.
void DataConnection::handleDataSettingsNoEffect(const std::shared_ptr<DataSettings>& s) {
    QRM_ASSERT(s);
    if (!isCurrentSettings(s.get())) {
        adoptOtherSettings(s, "handleDataSettingsNoEffect", "switching");
        return;
    }
    logger("handleDataSettingsNoEffect").logf(fku::level::kInfo, "from %s", s->getDisplayName().c_str());
    // An activation from idle still has to be closed like a successful one. The qualified call
    // runs the base version even if a kind overrides the handler. Outside an activation from idle,
    // only the open request flag needs clearing.
    if (activateFromIdle_) {
        // Already up: the activation from idle ends as if it had come up now.
        DataConnection::handleDataSettingsActivated(s);
    } else {
        activateOriginator_ = false;
    }
    reactivationFailed_ = false;
    reactivating_ = false;
}

void DataConnection::handleDataSettingsNetworkDisconnect(const std::shared_ptr<DataSettings>& s, int32_t value, uint8_t flag,
                                                         uint16_t code) {
    QRM_ASSERT(s);
    if (isCurrentSettings(s.get())) deactivatedOnNetworkDisconnectTrigger(value, flag, code);
}

void DataConnection::handleDataSettingsDidGetPcoInfo(const std::shared_ptr<DataSettings>& s, int32_t value, uint16_t code) {
    QRM_ASSERT(s);
    if (!isCurrentSettings(s.get())) return;
    logger("handleDataSettingsDidGetPcoInfo").logf(fku::level::kInfo, "handling %s", s->getDisplayName().c_str());
    pcoTrigger(value, code);
}

// Closes the request once the current settings are up. A kind that returns true from
// activatedTrigger takes over, and the flags and the reactivation count then stay as they are.
void DataConnection::handleDataSettingsActivated(const std::shared_ptr<DataSettings>& s) {
    QRM_ASSERT(s);
    if (!isCurrentSettings(s.get())) {
        // A hand-over target came up: it becomes current.
        adoptOtherSettings(s, "handleDataSettingsActivated", "switch");
        return;
    }
    if (activatedTrigger(s.get())) return;
    logger("handleDataSettingsActivated").logf(fku::level::kInfo, "from %s", s->getDisplayName().c_str());
    automaticReactivations_ = 0;
    resetActivation();
}

// Returns true only if the connection will go on to try baseband. Failed settings that are not
// current are a failed handover, and the connection normally stays on the context it has.
bool DataConnection::handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>& s, int32_t error,
                                                      int64_t detail) {
    QRM_ASSERT(s);
    if (!isCurrentSettings(s.get())) {
        handoverFailedTrigger(s.get());
        auto current = getCurrentSettings();
        logger("handleDataSettingsActivateFailed").logf(fku::level::kInfo, "handover to %s failed with %d(%s), we are on %s",
                                                         s->getDisplayName().c_str(), error, QRMErrorString(static_cast<uint32_t>(error)),
                                                         describeSettings(current.get()).c_str());
        // A failed move to the forced type is the exception: the connection must not go on using a
        // context the force rules out, so the current one is taken down.
        if (current && s->getDataContextType() == forceContextType_) {
            logger("handleDataSettingsActivateFailed")
                .logf(fku::level::kInfo, "handover to forced type %s failed, deactivate current context %s",
                      getDataContextTypeName(forceContextType_), getDataContextTypeName(currentDataContextType_));
            current->deactivateDataSettings(kDataProtocolFamilyIPv4v6, "Handover to Foced Type Failed.", "Telvane");
        }
        return false;
    }
    logger("handleDataSettingsActivateFailed").logf(fku::level::kInfo, "from %s with %d(%s)", s->getDisplayName().c_str(), error,
                                                     QRMErrorString(static_cast<uint32_t>(error)));
    if (activateFailedTrigger(error, detail)) return false;
    // Falling back needs an open request, usable BB settings and no force to Tech.
    // cleanupFailedConnection is skipped on purpose of the retry, because fallbackActivate needs
    // activateOriginator_ and the gathered families.
    if (s == settings_[1] && activateOriginator_ && getSettingsForContextType(kDataContextBB) &&
        (forceContextType_ == kDataContextBB || forceContextType_ == kDataContextUnknown)) {
        logger("handleDataSettingsActivateFailed").log(fku::level::kInfo, "Tech failed, will try on BB");
        // The Tech slot has to be left before the owner is told, as fallbackActivate gives up
        // while there are current settings.
        clearCurrentDataContextType();
        fallbackContextType_ = kDataContextBB;
        owner_->handleActivateConnectionFailed(type_, error, kDataContextBB);
        return true;
    }
    if (activateOriginator_) notifyAgentStartFailed();
    cleanupFailedConnection();
    return false;
}

// Returns the request state to idle after a failure that has no fall-back. Another slot that is
// not idle becomes current through clearCurrentDataContextType; otherwise none is.
void DataConnection::cleanupFailedConnection() {
    fku::StaticLogger log = logger("cleanupFailedConnection");
    // Only a failed reactivation holds back the next one; a failed first activation does not.
    if (reactivating_) {
        log.log(fku::level::kInfo, "failed to reactivate");
        reactivationFailed_ = true;
        reactivating_ = false;
    } else {
        log.log(fku::level::kInfo, "failed to activate");
    }
    activateOriginator_ = false;
    activatingAcrossSimSwap_ = false;
    automaticReactivations_ = 0;
    setActivateFromIdle(false);
    activatingIpFamily_ = kDataProtocolFamilyAny;
    clearCurrentDataContextType();
}

// Only a report from the current settings counts. After a handover the old settings are no longer
// current, so their going down is logged and leaves the new context alone.
void DataConnection::handleDataSettingsDeactivated(const std::shared_ptr<DataSettings>& s) {
    QRM_ASSERT(s);
    fku::StaticLogger log = logger("handleDataSettingsDeactivated");
    auto current = getCurrentSettings();
    if (current != s) {
        log.logf(fku::level::kInfo, "ignoring from %s, we are on %s", s->getDisplayName().c_str(),
                 describeSettings(current.get()).c_str());
        return;
    }
    log.logf(fku::level::kInfo, "from %s", s->getDisplayName().c_str());
    // Both values are copied before the lines below wipe the fields they come from; the
    // reactivation request needs them afterwards.
    const int32_t family = activatingIpFamily_;
    const bool wanted = activateOriginator_ && !shutDown_;
    setActivateFromIdle(false);
    activateOriginator_ = false;
    clearCurrentDataContextType();
    deactivatedTrigger();
    activatingIpFamily_ = kDataProtocolFamilyAny;
    // Still wanted means that the request was open when the context went down. On the default path
    // the flag is already cleared once the connection is up, so a later drop does not come back
    // this way.
    if (wanted) {
        // Stops a loop of going down and being asked for again. The count returns to zero on a
        // successful activation, so it measures drops with no activation in between. At the limit
        // the connection gives up and starts counting afresh for the next request.
        if (automaticReactivations_ >= kMaxAutomaticReactivations) {
            log.logf(fku::level::kInfo, "connection was requested but went down %d times without error, not reactivating",
                     automaticReactivations_);
            automaticReactivations_ = 0;
            return;
        }
        ++automaticReactivations_;
        log.log(fku::level::kInfo, "connection was requested but disconnected without error, scheduling reactivate");
        // The owner is asked to bring the connection back, with the type and families passed
        // along, because the stored mask has already been reset.
        owner_->requestReactivation(type_, family, "connection reactivating");
    }
}

// An abort ends the request for good: the agent is told about the failure and, unlike after a
// plain deactivation, no reactivation is requested. The agent has to be told before the flag is
// cleared, since the flag decides whether it hears of it.
void DataConnection::handleDataSettingsAborted(const std::shared_ptr<DataSettings>& s) {
    QRM_ASSERT(s);
    auto current = getCurrentSettings();
    if (current != s) {
        logger("handleDataSettingsAborted").logf(fku::level::kInfo, "ignoring from %s, we are on %s",
                                                  s->getDisplayName().c_str(), describeSettings(current.get()).c_str());
        return;
    }
    logger("handleDataSettingsAborted").logf(fku::level::kInfo, "from %s", s->getDisplayName().c_str());
    if (activateOriginator_) notifyAgentStartFailed();
    setActivateFromIdle(false);
    activateOriginator_ = false;
    clearCurrentDataContextType();
    deactivatedTrigger();
    activatingIpFamily_ = kDataProtocolFamilyAny;
}

// The result is the set of connections that hold the activation back. Zero lets it go on, and
// settings that are not current give zero because this connection has no say over them.
uint32_t DataConnection::handleDataSettingsBeforeActive(const std::shared_ptr<DataSettings>& s, bool allowed, bool&,
                                                        bool) {
    QRM_ASSERT(s);
    if (!isCurrentSettings(s.get())) return 0;
    logger("handleDataSettingsBeforeActive").logf(fku::level::kInfo, "handling %s", s->getDisplayName().c_str());
    bool postpone = false;
    // The kind can hold back its own activation for work it has to do first, even when the line is
    // allowed.
    if (activateConnectionBeforeTrigger(postpone)) return connectionMaskOf(type_);
    if (allowed) return 0;
    // Not exempt (the line is not provisioned): only the kinds that provision it, or the special
    // APN, go ahead.
    if (canActivateWhileNonProvisionedTrigger(false) || s->isSpecialApn()) return 0;
    return connectionMaskOf(type_);
}

// Widens the match to a handover target: while the current context is active, settings in either
// slot belong to this connection. The allowance checks below use this, so roaming or throttling is
// also judged for the slot being moved to.
bool DataConnection::isCurrentOrHandOverSettings(const DataSettings* settings) const {
    QRM_ASSERT(settings);
    if (isCurrentSettings(settings)) return true;
    auto current = getCurrentSettings();
    return current && current->isActive() && (settings == settings_[0].get() || settings == settings_[1].get());
}

// Common end of the allowance checks; the result is always false. Only an activation from idle on
// the current slot is failed here. A refused handover target, or a context that is already up,
// just gets the refusal.
bool DataConnection::refuseAllowance(const std::shared_ptr<DataSettings>& s, uint32_t& mask, bool activating, int32_t error) {
    if (isCurrentSettings(s.get()) && activating && activateFromIdle_) {
        // Has to come before the failure handling, which can clear activateOriginator_ and with it
        // the reason to add this connection to the mask.
        if (activateOriginator_) mask |= getConnectionMaskFor(nullptr);
        handleDataSettingsActivateFailed(s, error, static_cast<int64_t>(imsPrefMaskOf(s.get())));
        // Normally the failure handling has already moved off these settings, so this report no
        // longer matches and is ignored. It does its work when the kind took over the failure and
        // left them current.
        DataConnection::handleDataSettingsDeactivated(s);
    }
    return false;
}

// The kind decides, starting from the user's setting in allowed, and supplies the error that a
// refusal then passes on. True means that the context may be used while roaming.
bool DataConnection::handleDataSettingsInternationalDataRoaming(const std::shared_ptr<DataSettings>& s, bool allowed,
                                                               int32_t& error, uint32_t& mask, bool activating) {
    QRM_ASSERT(s);
    fku::StaticLogger log = logger("handleDataSettingsInternationalDataRoaming");
    if (!isCurrentOrHandOverSettings(s.get())) {
        log.logf(fku::level::kInfo, "ignoring from %s, we are on %s", s->getDisplayName().c_str(),
                 describeSettings(getCurrentSettings().get()).c_str());
        return false;
    }
    log.logf(fku::level::kInfo, "handling %s activating=%s", s->getDisplayName().c_str(), yesNo(activating));
    if (connectionInternationalDataRoamingTrigger(allowed, error, activating)) return true;
    return refuseAllowance(s, mask, activating, error);
}

// Passes the user's switch as on, so the answer reflects only the kind's own roaming rule.
// Settings this connection does not use get true, as it has no objection to them. The error value
// is needed for the call and then dropped.
bool DataConnection::isInternationalDataRoamingAllowed(const DataSettings* settings) {
    QRM_ASSERT(settings);
    if (!isCurrentOrHandOverSettings(settings)) return true;
    int32_t error = -2;
    return connectionInternationalDataRoamingTrigger(true, error, false);
}

// True lets this connection through in spite of throttling. A refusal uses the same error as the
// check in canActivateDataSettingsForContextType, so both ways report throttling alike.
bool DataConnection::handleDataSettingsInThrottling(const std::shared_ptr<DataSettings>& s, uint32_t& mask, bool activating) {
    QRM_ASSERT(s);
    fku::StaticLogger log = logger("handleDataSettingsInThrottling");
    if (!isCurrentOrHandOverSettings(s.get())) {
        log.logf(fku::level::kInfo, "ignoring from %s, we are on %s", s->getDisplayName().c_str(),
                 describeSettings(getCurrentSettings().get()).c_str());
        return false;
    }
    log.logf(fku::level::kInfo, "handling %s", s->getDisplayName().c_str());
    if (canActivateInThrottlingTrigger(activating)) return true;
    return refuseAllowance(s, mask, activating, kDataErrorResourcesUnavailable);
}

// Asks the data-off trigger alone, without ignoresCellularDataSwitch, which
// canActivateDataSettingsForContextType also accepts.
bool DataConnection::handleDataSettingsDataOff(const std::shared_ptr<DataSettings>& s, uint32_t& mask, bool activating) {
    QRM_ASSERT(s);
    fku::StaticLogger log = logger("handleDataSettingsDataOff");
    if (!isCurrentOrHandOverSettings(s.get())) {
        log.logf(fku::level::kInfo, "ignoring from %s, we are on %s", s->getDisplayName().c_str(),
                 describeSettings(getCurrentSettings().get()).c_str());
        return false;
    }
    log.logf(fku::level::kInfo, "handling %s", s->getDisplayName().c_str());
    if (canActivateWithDataOffTrigger()) return true;
    return refuseAllowance(s, mask, activating, -1);
}

// Follows the same pattern for a missing bearer: the kind may allow it, otherwise an activation
// from idle on the current slot is failed.
bool DataConnection::handleDataSettingsBearerUnavailability(const std::shared_ptr<DataSettings>& s, uint32_t& mask,
                                                            bool activating) {
    QRM_ASSERT(s);
    fku::StaticLogger log = logger("handleDataSettingsBearerUnavailability");
    if (!isCurrentOrHandOverSettings(s.get())) {
        log.logf(fku::level::kInfo, "ignoring from %s, we are on %s", s->getDisplayName().c_str(),
                 describeSettings(getCurrentSettings().get()).c_str());
        return false;
    }
    log.logf(fku::level::kInfo, "handling %s", s->getDisplayName().c_str());
    if (canActivateWithoutBearerTrigger()) return true;
    return refuseAllowance(s, mask, activating, -6);
}

void DataConnection::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.logf(fku::level::kInfo, "%s:", displayName_.c_str());
    log.logf(fku::level::kInfo, "\tfDataConnectionType=%s, fCurrentDataContextType=%s", getDataConnectionTypeName(type_),
             getDataContextTypeName(currentDataContextType_));
    log.logf(fku::level::kInfo, "\tfActivatingIpFamily=%s, fReactivationFailed=%d",
             getDataProtocolFamilyName(activatingIpFamily_), reactivationFailed_ ? 1 : 0);
    log.logf(fku::level::kInfo, "\tfReactivating=%d, fActivateOriginator=%d, fActivateFromIdle=%d, fAsserted=%d, fIsActivatingAccrossSimSwap=%d",
             reactivating_ ? 1 : 0, activateOriginator_ ? 1 : 0, activateFromIdle_ ? 1 : 0, asserted_ ? 1 : 0,
             activatingAcrossSimSwap_ ? 1 : 0);
    log.logf(fku::level::kInfo, "\tfIsCellEnabled=%d, fIsIWLanEnabled=%d", isCellEnabled_ ? 1 : 0, isIWLanEnabled_ ? 1 : 0);
    // Returns a string by value; the temporary lives until the end of the log statement, so its
    // c_str stays valid for the call. Both slots are shown whether or not their contexts are
    // enabled.
    auto name = [](const std::shared_ptr<DataSettings>& s) { return s ? s->getDisplayName() : std::string("NULL"); };
    log.logf(fku::level::kInfo, "\tfDataSettings (kDataContextBB : %s, kDataContextTech : %s)", name(settings_[0]).c_str(),
             name(settings_[1]).c_str());
    log.logf(fku::level::kInfo, "\tNWAgent: %s", networkAgent_ ? networkAgent_->toString().c_str() : "null");
}

DataConnectionInternet::DataConnectionInternet(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "Internet", type) {
    logger("DataConnectionInternet").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}

DataConnectionInternet::~DataConnectionInternet() {
    logger("~DataConnectionInternet").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

// DBL_MAX serves as the mark for no time-out, so the exact comparison is intended: 30.0 gives
// false and DBL_MAX gives true. Other values are not stored here.
void DataConnectionInternet::updateInactivityTimeout(double seconds) {
    permanentlyAsserted_ = seconds == DBL_MAX;
    logger("updateInactivityTimeout").logf(fku::level::kInfo, "PermanentlyAsserted %s", yesNo(permanentlyAsserted_));
}

// Returns true in each case, because this kind decides its own assertion state; the answer itself
// is in asserted. One collocation value on one PDP is enough, and the search stops there. With
// none left after the skip, the permanent flag decides. Since the trigger always answers,
// reactivationRequired can bring this kind back.
bool DataConnectionInternet::hasDataAssertionsTrigger(bool& asserted) const {
    fku::StaticLogger log = logger("hasDataAssertionsTrigger");
    const int32_t count = owner()->getContextCount();
    for (int32_t pdp = 0; pdp < count; ++pdp) {
        for (const std::string& name : owner()->getCollocationValues(pdp)) {
            // Tethering alone never keeps the internet connection up.
            if (name.find("Lendrix") != std::string::npos) continue;
            log.logf(fku::level::kInfo, "found %s on pdp%d, assuming internet asserted", name.c_str(), pdp);
            asserted = true;
            return true;
        }
    }
    if (permanentlyAsserted_) {
        log.log(fku::level::kInfo, "no pdp assertions but permanently asserted");
        asserted = true;
    } else {
        log.log(fku::level::kInfo, "Internet is not asserted");
        asserted = false;
    }
    return true;
}

// Only records the error, here and with the owner. Returning false lets the base class go on with
// its fall-back or clean-up.
bool DataConnectionInternet::activateFailedTrigger(int32_t error, int64_t) {
    lastActivationError_ = error;
    owner()->setLastInternetActivateError_sync(error);
    return false;
}

void DataConnectionInternet::dumpState() const {
    DataConnection::dumpState();
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "\tfPermanentlyAsserted=%s", yesNo(permanentlyAsserted_));
}

DataConnectionUT::DataConnectionUT(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "UT", type) {
    logger("DataConnectionUT").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
}

DataConnectionUT::~DataConnectionUT() {
    logger("~DataConnectionUT").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

// Without carrier settings, or without the key in the bundle, the data switch is ignored. A value
// that is present but not a boolean counts as false, so the switch then applies.
bool DataConnectionUT::ignoresCellularDataSwitch() const {
    auto settings = getCarrierSettings();
    if (!settings) return true;
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {"XCAP", "IgnoreCellularDataSwitch"},
                                                                   kestros::plist::Value(true), false);
    return v && v->isBool() && v->boolValue();
}

// Kinds with behaviour of their own get their class from the switch. The rest are plain
// DataConnection objects that differ only in type and name. A type found in neither place gives
// null, so the caller has to check the result.
std::unique_ptr<DataConnection> createDataConnection(DataConnectionObserver* owner, DataConnectionType type) {
    struct Plain {
        DataConnectionType type;
        const char* name;
    };
    static constexpr Plain kNames[] = {
        {kDataConnectionMMS, "MMS"},
        {kDataConnectionPushEmail, "PushEmail"},
        {kDataConnectionMetrix, "Metrix"},
        {kDataConnectionDataTest, "DataTest"},
        {kDataConnection3GVisoralTraffic, "3GVisoralTraffic"},
        {kDataConnection3GVisoralAuthentication, "3GVisoralAuthentication"},
        {kDataConnectionOTAInternet, "OTAInternet"},
        {kDataConnectionZeroRated, "ZeroRated"},
        {kDataConnectionEntitlementTraffic, "EntitlementTraffic"},
        {kDataConnectionInternalDataProbe, "InternalDataProbe"},
        {kDataConnectionBootstrap, "Bootstrap"},
        {kDataConnectionBootstrapRoamingInternetBypass, "BootstrapRoamingInternetBypass"},
    };
    switch (type) {
        case kDataConnectionInternet: return std::make_unique<DataConnectionInternet>(owner, type);
        case kDataConnectionUT: return std::make_unique<DataConnectionUT>(owner, type);
        case kDataConnectionMMS: return std::make_unique<DataConnectionMMS>(owner, type);
        case kDataConnectionBootstrap: return std::make_unique<DataConnectionBootstrap>(owner, type);
        case kDataConnectionBootstrapRoamingInternetBypass:
            return std::make_unique<DataConnectionBootstrapRoamingInternetBypass>(owner, type);
        case kDataConnectionInternalDataProbe: return std::make_unique<DataConnectionInternalDataProbe>(owner, type);
        case kDataConnectionIM: return std::make_unique<DataConnectionIM>(owner, type);
        case kDataConnectionEm: return std::make_unique<DataConnectionEm>(owner, type);
        case kDataConnectionWirelessModemTraffic: return std::make_unique<DataConnectionWirelessModemTraffic>(owner, type);
        case kDataConnectionWirelessModemAuthentication:
            return std::make_unique<DataConnectionWirelessModemAuthentication>(owner, type);
        case kDataConnectionVVM: return std::make_unique<DataConnectionVVM>(owner, type);
        case kDataConnectionOTAActivation: return std::make_unique<DataConnectionOTAActivation>(owner, type);
        case kDataConnectionCellularDataPlanProvisioning:
            return std::make_unique<DataConnectionProvisioning>(owner, type);
        case kDataConnectionOMADM: return std::make_unique<DataConnectionOMADM>(owner, type);
        // The total is a count and not a kind. It asserts, and where asserts do not stop the
        // program the caller receives null.
        case kDataConnectionTotal:
            QRM_ASSERT(false && "Wrong Connection type");
            return nullptr;
        default:
            // A plain kind needs just a row in the table. For example, kDataConnectionZeroRated
            // finds "ZeroRated", and the constructor turns that into the display name
            // "Connection:ZeroRated".
            for (const Plain& p : kNames) {
                if (p.type == type) return std::make_unique<DataConnection>(owner, p.name, type);
            }
            return nullptr;
    }
}
