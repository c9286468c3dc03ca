/*
 * Holds the IMS registration records, the country state and three timers behind one manager that
 * works on its own queue. Changes arrive as setter calls, timer expiries, a country event and a
 * property observer, and methods ending in _sync assert that they run on the queue. Records are
 * changed under fMutex and then copied into fCache, from which isAPRegistered() and
 * isVoLTEEnabled() answer. fMutex is not recursive, so code here releases it before calling a
 * method that locks it again. The manager comes from create() or sharedInstance(), because its
 * event connections need a finished shared object.
 */
#include "QRM/Modules/IMS/SystemDeterminationManager.h"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperFNK.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/Registration/NoBBRegistrationController.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "kestros/base/Singleton.h"

namespace {

constexpr const char* kManagerName = "SystemDeterminationManager";

// The mutex guards both other fields. resetRegistered outlives the manager it was set for, so the
// reset hook is registered once however often the manager is recreated.
struct ManagerSlot {
    std::mutex mutex;
    std::shared_ptr<SystemDeterminationManager> manager;
    bool resetRegistered = false;
};

// A function-local static is built on the first call, so the slot is ready even for a caller that
// runs during static initialisation.
ManagerSlot& slot() {
    static ManagerSlot s;
    return s;
}

// A threshold read from the preferences; a negative one (a bad override) falls back to the default.
uint32_t thresholdSeconds(const fku::StaticLogger& log, const char* key, int32_t defaultSeconds) {
    // The sign is tested before the cast, because -1 as uint32_t would become 4294967295 seconds.
    // With a default of 100, a stored -5 gives 100 and a stored 0 stays 0.
    const int32_t value = getTelephonyPrefInt(key, defaultSeconds);
    if (value >= 0) return static_cast<uint32_t>(value);
    log.log(fku::level::kWarning, "Ignoring negative {} {}, using {} seconds", key, value, defaultSeconds);
    return static_cast<uint32_t>(defaultSeconds);
}

}  // namespace

bool IMSClientDumpState(const std::shared_ptr<AgentClient>& agent, const std::string& reason, const std::string& path) {
    return agent && agent->dumpState(reason, path);
}

const char* getSDRegistrationStateKindName(SDRegistrationStateKind kind) {
    switch (kind) {
        case SDRegistrationStateKind::kCurrent: return "CURRENT";
        case SDRegistrationStateKind::kAttempted: return "ATTEMPTED";
        case SDRegistrationStateKind::kLastRegistered: return "LAST_REGISTERED";
        case SDRegistrationStateKind::kNotified: return "NOTIFIED";
    }
    // Reached with a value outside the four enumerators, such as a cast integer.
    return "???";
}

std::ostream& operator<<(std::ostream& out, const NotificationSmsRecord& record) {
    static constexpr const char* kDomains[] = {"CS", "PS", "CS-PS"};
    out << "Notification SMS[";
    // The range test guards the array index, so a negative domain prints as a number too. Domain 1
    // with trigger 32 gives "Notification SMS[PS:e911 Call End]"; domain 7 with trigger 0 gives
    // "Notification SMS[7:None]".
    if (record.domain >= 0 && record.domain <= 2) out << kDomains[record.domain];
    else out << record.domain;
    out << ":";
    if (record.trigger == 16) out << "e911 Call Start";
    else if (record.trigger == 32) out << "e911 Call End";
    else out << "None";
    return out << "]";
}

// The records get their names here and setRegistrationState_sync() preserves them. No shared
// pointer to the object exists yet, so whatever needs one is left to create().
SystemDeterminationManager::SystemDeterminationManager()
    : fku::SharedLoggable<SystemDeterminationManager>(kManagerName, makeStaticLogger(kQRMLogModule5wi)),
      fCurrent{getSDRegistrationStateKindName(SDRegistrationStateKind::kCurrent)},
      fAttempted{getSDRegistrationStateKindName(SDRegistrationStateKind::kAttempted)},
      fLastRegistered{getSDRegistrationStateKindName(SDRegistrationStateKind::kLastRegistered)},
      fNotified{getSDRegistrationStateKindName(SDRegistrationStateKind::kNotified)},
      fNotificationSmsHysteresisTimer("NotificationSmsHysteresis", this,
                                      &SystemDeterminationManager::handleNotificationSmsHysteresisTimer, getQueue()),
      fRegistrationFailureTimer("RegistrationFailure", this,
                                &SystemDeterminationManager::handleRegistrationFailureTimer, getQueue()),
      fCountryLookupTimer("CountryLookup", this, &SystemDeterminationManager::handleCountryOfOriginationTimer,
                          getQueue()),
      fModule(getQueue(), kManagerName) {
    // The order is fixed: the index in fConnHelpers equals the SDConnHelperType value, 0 for
    // cellular and 1 for Wi-Fi.
    fConnHelpers.push_back(IMSConnectivityHelperFNK::create(*this, getQueue()));
    fConnHelpers.push_back(IMSConnectivityHelperWifi::create(*this, getQueue()));
    FKU_LOG(getLogger(), fku::level::kInfo) << "Constructor: fCountrySetFlag set to " << fCountrySetFlag;
}

SystemDeterminationManager::~SystemDeterminationManager() {
    // A manager destroyed while a de-registration is still unconfirmed gives up its shutdown token
    // here.
    fShutdownHold.reset();
    if (fPeriodicTimerSource) {
        fPeriodicTimerSource->cancel();
        fPeriodicTimerSource.reset();
    }
    // Leaving balances the earlier enter; without it a waiter on the group would keep waiting. The
    // reset marks the group as left.
    if (fEnteredGroup) {
        fEnteredGroup->leave();
        fEnteredGroup.reset();
    }
}

// Each call builds a new manager and adds another shutdown service, so code that wants the common
// one goes through sharedInstance().
std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::create() {
    std::shared_ptr<SystemDeterminationManager> manager = fku::make_shared_ptr<SystemDeterminationManager>();
    manager->fCountryConnection = event::global::countryOfOriginationAvailable.connectMember(
        manager, manager->getQueue(), &SystemDeterminationManager::handleCountryOfOriginationAvailable_sync);
    manager->execute_weak([](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->fModule.connect(createPropertyBusConnection());
        // The sink of the "sims" property: the cards as the SIM model publishes them.
        self->fModule.observeProperty("/tvn/props/sims", [weak = self->getWeakSelf()](const kestros::qpc::qpc_object_t& v) {
            // fModule belongs to the manager, so a strong pointer in this callback would form a
            // cycle and keep the manager alive for good. The lock fails once the manager is gone,
            // and the update is dropped.
            if (auto sd = weak.lock()) sd->handleSimsChanged_sync(parseSimsProperty(v));
        });
    });
    ServiceManager::instance()->addService(std::make_unique<ServiceManager::ShutdownService<SystemDeterminationManager>>(
        manager, std::vector<ShutdownStage>{kShutdownBegin}, kManagerName));
    return manager;
}

// The slot's mutex stays held while create() runs, so simultaneous first callers get the same
// manager. For the same reason nothing that create() runs on this thread may call back into
// sharedInstance(): it would deadlock.
std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::sharedInstance() {
    ManagerSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.manager) {
        s.manager = create();
        if (!s.resetRegistered) {
            s.resetRegistered = true;
            kestros::registerSingletonReset([] { resetInstanceForTests(); });
        }
    }
    return s.manager;
}

// The returned reference does not keep the manager alive. A caller that may outlast a reset holds
// the pointer from sharedInstance() instead.
SystemDeterminationManager& SystemDeterminationManager::instance() { return *sharedInstance(); }

void SystemDeterminationManager::resetInstanceForTests() {
    // Declared outside the locked block so that, if this is the last owner, the destructor runs
    // after the mutex is released. The move leaves the slot empty, and the next sharedInstance()
    // creates a new manager.
    std::shared_ptr<SystemDeterminationManager> previous;
    {
        ManagerSlot& s = slot();
        std::lock_guard lock(s.mutex);
        previous = std::move(s.manager);
    }
}

// Returns an owning copy, so the agent stays alive for the caller even if setAgentClient()
// replaces it meanwhile.
std::shared_ptr<AgentClient> SystemDeterminationManager::getAgentClient() const {
    std::lock_guard lock(fMutex);
    return fAgent;
}

void SystemDeterminationManager::setAgentClient(std::shared_ptr<AgentClient> agent) {
    std::lock_guard lock(fMutex);
    fAgent = std::move(agent);
}

// The four outputs come from a single cached state and so belong together. They are as recent as
// the last updateRegistrationCache_sync().
void SystemDeterminationManager::isAPRegistered(bool& registered, uint64_t& serviceMask, bool& wifiContext,
                                                int& transport, int which) const {
    const IMSRegistrationState state = fCache.registrationState(which);
    registered = state.registered;
    serviceMask = state.services;
    wifiContext = state.wifiContext;
    transport = state.transport;
    FKU_LOG(getLogger(), fku::level::kInfo)
        << (which == 1 ? "isAPRegistered Current State = " : "isAPRegistered Last Notified State = ") << registered;
}

// Reads the cached copy: a change of fVoLTEEnabled shows here after the next
// updateRegistrationCache_sync().
bool SystemDeterminationManager::isVoLTEEnabled() const { return fCache.isVoLTEFeatureOn(); }

// Must follow a change to any field copied here, or readers of the cache keep the old value. The
// attempted and last-registered records are not part of the copy. fMutex is released before the
// cache is written, so it is not held during that call.
void SystemDeterminationManager::updateRegistrationCache_sync() {
    assertOnQueue();
    SDRegistrationCache::Contents contents;
    {
        std::lock_guard lock(fMutex);
        contents.current = fCurrent;
        contents.notified = fNotified;
        contents.volteFeature = fVoLTEEnabled;
    }
    contents.onIWLAN = fOnIWLAN;
    contents.transportType = fTransportType;
    // The values are matched by position and must stay in the member order of SDImsNetworkState.
    contents.networkState = SDImsNetworkState{fAppId, fProxyList, fLastRegisteredNetwork, fRFBandType, fServiceMask};
    fCache.write(std::move(contents));
}

// Hands out a reference without locking, so the caller holds fMutex for as long as it uses the
// result.
IMSRegistrationState& SystemDeterminationManager::record(SDRegistrationStateKind kind) {
    switch (kind) {
        case SDRegistrationStateKind::kAttempted: return fAttempted;
        case SDRegistrationStateKind::kLastRegistered: return fLastRegistered;
        case SDRegistrationStateKind::kNotified: return fNotified;
        // Leaves the switch for the common return, so a value outside the enumeration also yields
        // the current record.
        case SDRegistrationStateKind::kCurrent: break;
    }
    return fCurrent;
}

const IMSRegistrationState& SystemDeterminationManager::record(SDRegistrationStateKind kind) const {
    // Dropping const lets both overloads share one switch; the other overload modifies nothing,
    // and the result becomes const again on return.
    return const_cast<SystemDeterminationManager*>(this)->record(kind);
}

IMSRegistrationState SystemDeterminationManager::getRegistrationState(SDRegistrationStateKind kind) const {
    std::lock_guard lock(fMutex);
    return record(kind);
}

void SystemDeterminationManager::setRegistrationState_sync(SDRegistrationStateKind kind, IMSRegistrationState state) {
    assertOnQueue();
    {
        // The block ends the lock before the cache update, which takes fMutex itself and would
        // otherwise deadlock. A state named "CURRENT" stored as kNotified ends up named
        // "NOTIFIED".
        std::lock_guard lock(fMutex);
        IMSRegistrationState& target = record(kind);
        // A record keeps its name whatever it is given.
        state.name = target.name;
        target = std::move(state);
    }
    updateRegistrationCache_sync();
}

RegisteredNetworkInfo SystemDeterminationManager::getLastRegisteredNetwork_sync() const {
    assertOnQueue();
    return fLastRegisteredNetwork;
}

// The network is part of the cached network state, hence the cache update.
void SystemDeterminationManager::setLastRegisteredNetwork_sync(RegisteredNetworkInfo info) {
    assertOnQueue();
    fLastRegisteredNetwork = std::move(info);
    updateRegistrationCache_sync();
}

RFBandType SystemDeterminationManager::getRFBandType_sync() const {
    assertOnQueue();
    return fRFBandType;
}

bool SystemDeterminationManager::isNotificationSmsPending_sync() const {
    assertOnQueue();
    return fNotificationSmsPending;
}

// Changes the flag alone and leaves the timer as it is. Clearing it is enough to silence a running
// timer, whose handler tests the flag first.
void SystemDeterminationManager::setNotificationSmsPending_sync(bool pending) {
    assertOnQueue();
    fNotificationSmsPending = pending;
}

// Replaces the whole set. With an empty set, the hysteresis handler sends only during a
// circuit-switched call.
void SystemDeterminationManager::setNotificationSmsDataModes_sync(std::set<DataMode> modes) {
    assertOnQueue();
    fNotificationSmsDataModes = std::move(modes);
}

void SystemDeterminationManager::setCSCallActive_sync(bool active) {
    assertOnQueue();
    fCSCallActive = active;
}

void SystemDeterminationManager::startNotificationSmsHysteresisTimer_sync(uint32_t seconds) {
    assertOnQueue();
    fNotificationSmsHysteresisTimer.start(seconds);
}

// The preference is read at each start, so a changed threshold applies from the next start on.
void SystemDeterminationManager::startRegistrationFailureTimer_sync() {
    assertOnQueue();
    fRegistrationFailureTimer.start(
        thresholdSeconds(getLogger(), kDomainSelectionRegFailureThresholdKey, kDefaultRegFailureThresholdSeconds));
}

void SystemDeterminationManager::startCountryLookupTimer_sync() {
    assertOnQueue();
    fCountryLookupTimer.start(
        thresholdSeconds(getLogger(), kCountryLookupThresholdKey, kDefaultCountryLookupThresholdSeconds));
}

void SystemDeterminationManager::handleNotificationSmsHysteresisTimer() {
    assertOnQueue();
    const fku::StaticLogger& log = getLogger();
    if (!fNotificationSmsPending) {
        log.write(fku::level::kInfo, "No need to send notification sms. Not pending anymore.");
        return;
    }
    const DataMode mode = fLastRegisteredNetwork.dataMode;
    // Any one of the three conditions is enough. If none holds, the pending flag stays set here
    // and only a log line is written.
    if (fNotificationSmsDataModes.count(mode) || fCSCallActive || isOnCSCall_sync()) {
        // Domain 0 and trigger 0 stand for a CS message that no emergency call caused.
        sendNotificationSms_sync(0, 0);
        return;
    }
    log.log(fku::level::kInfo,
            "Notification sms Hysteresis timed out but current DataMode [{}] is not a notification sms Data Mode AND "
            "we are not on a CS Call",
            getDataModeName(mode));
}

void SystemDeterminationManager::handleRegistrationFailureTimer() {
    assertOnQueue();
    getLogger().log(fku::level::kWarning, "Registration didn't succeed in {} seconds. Inform Baseband",
                    fRegistrationFailureTimer.getSeconds());
    fRegistrationFailureTimer.cancel();
    DataMode attempted;
    {
        // The data mode is copied out so that the lock is gone before informBaseband(), which
        // takes fMutex as well.
        std::lock_guard lock(fMutex);
        attempted = fAttempted.dataMode;
    }
    // Zero services with the attempted data mode reports that the attempt brought no service. In
    // Wi-Fi mode informBaseband() drops the report.
    informBaseband(IMSBasebandStatus{"Unknown", attempted, 0});
}

void SystemDeterminationManager::handleCountryOfOriginationAvailable_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "handleCountryOfOrigination_available fired");
    handleCountryOfOrigination_sync();
}

void SystemDeterminationManager::handleCountryOfOriginationTimer() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "handleCountryOfOrigination_timer fired");
    handleCountryOfOrigination_sync();
}

// Reached from both the country event and the lookup timer. Whichever comes first clears the
// pending request, so the later one merely stores the code, unless Wi-Fi calling is blocked in the
// country.
void SystemDeterminationManager::handleCountryOfOrigination_sync() {
    assertOnQueue();
    std::string country = FNKLocationBasedCountryDetermination::instance()->getLastKnownCountryCode();
    auto lower = [](std::string text) {
        // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
        // char values other than EOF.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const auto& log = getLogger();
    // Compared before the new code is moved into fCountryCode. Case is ignored, so "us" after "US"
    // is no change, while a first non-empty code differs from the empty start value.
    const bool changed = lower(country) != lower(fCountryCode);
    fCountryCode = std::move(country);
    // Unasked and not blocked: the country is only kept for the next request.
    if (!fCountryRequestPending && !fFeature.vowifiBlockedInCountry) return;
    fCountryLookupTimer.cancel();
    fCountryRequestPending = false;
    log.log(fku::level::kInfo, "handleCountryOfOrigination_sync: fDisabledCountry is {}, fCountryOfOrigination is {}",
            fDisabledCountry, fCountryCode);
    bool toBeChanged;
    // Without the emptiness test, an unset disabled country would match an unknown current country
    // and block Wi-Fi calling.
    if (!fDisabledCountry.empty() && lower(fDisabledCountry) == lower(fCountryCode)) {
        // Back in the country where the IMS core refused Wi-Fi calling.
        fFeature.vowifiBlockedInCountry = true;
        evaluateFeatureState_sync();
        toBeChanged = true;
    } else {
        // The old value is saved because the flag is overwritten next. A first answer "DE" finds
        // it false and counts as a change; a repeated "de" finds it true with the same country and
        // sends nothing. The flag is set even when the code is empty, so an expired lookup ends
        // the wait too.
        const bool wasSet = fCountrySetFlag;
        log.log(fku::level::kInfo, "handleCountryOfOrigination: fCountrySetFlag set from {} to true ", wasSet ? 1 : 0);
        fCountrySetFlag = true;
        if (fFeature.vowifiBlockedInCountry) {
            log.write(fku::level::kInfo, "handleCountryOfOrigination : restoring IM service");
            // Cleared before the evaluation, which then works from the new feature state.
            fFeature.vowifiBlockedInCountry = false;
            evaluateFeatureState_sync();
            toBeChanged = true;
        } else {
            // iWLAN registration waits for the country: its arrival (or a new one) moves things on
            // at once instead of at the next watchdog run.
            toBeChanged = changed || !wasSet;
        }
    }
    getLogger().log(fku::level::kInfo, "handleCountryOfOrigination_sync: to_be_changed is {}", toBeChanged ? 1 : 0);
    // Before initialisation the country state above is kept, but no registration is started from
    // here.
    if (!toBeChanged || !fInitialized) return;
    bool registered;
    {
        std::lock_guard lock(fMutex);
        registered = fCurrent.registered;
    }
    // Without a registration the mask is evaluated for a new one. An existing one is renewed only
    // on iWLAN; over cellular a new country changes nothing.
    if (!registered) OnRegMaskUp();
    else if (fOnIWLAN) sendReRegistration();
}

// Tells whether a lookup was accepted, not whether a code is known. An unasked event can store a
// code while this still returns false.
bool SystemDeterminationManager::isCountrySet_sync() const {
    assertOnQueue();
    return fCountrySetFlag;
}

std::string SystemDeterminationManager::getCountryCode_sync() const {
    assertOnQueue();
    return fCountryCode;
}

// Takes fMutex only for the Wi-Fi test and reads its other members without it, so it belongs on
// the manager's queue.
void SystemDeterminationManager::informBaseband(const IMSBasebandStatus& status) {
    // A subscription change or a SIM refresh holds back the status until the next request.
    if (!fBasebandUpdatesAllowed) return;
    bool wifi;
    {
        std::lock_guard lock(fMutex);
        wifi = fOnIWLAN || fCurrent.wifiContext;
    }
    if (wifi) {
        getLogger().write(fku::level::kInfo, "iWLAN mode. No baseband status update required");
        return;
    }
    getLogger().log(fku::level::kInfo, "Informing baseband of status - DataMode:{}, Services: {}",
                    getDataModeName(status.dataMode), status.services);
    QRMRadioModule* radio = getRadioModule();
    // A missing radio module, a missing model and a model of another type all end up as null, and
    // then nothing is sent.
    auto model = std::dynamic_pointer_cast<NoBBRegistrationController>(radio ? radio->getRegistrationModel() : nullptr);
    // The radio technology comes from the last registered network, while the data mode and
    // services come from the caller's status.
    if (model) model->updateImsStatus(fLastRegisteredNetwork.rat, status.dataMode, status.services);
}

// Covers the three SDTimer members; fPeriodicTimerSource is cancelled in the destructor.
void SystemDeterminationManager::cancelTimers_sync() {
    assertOnQueue();
    fNotificationSmsHysteresisTimer.cancel();
    fRegistrationFailureTimer.cancel();
    fCountryLookupTimer.cancel();
}

// The stage is ignored because create() registers the service for kShutdownBegin alone.
void SystemDeterminationManager::shutdown(ShutdownStage, const ServiceManager::GroupTokens& tokens) {
    // The perform token stays with a running de-registration until the agent confirms it.
    ServiceManager::scheduleOnGateWithToken(tokens, getQueue(), [weak = getWeakSelf()](ServiceManager::Token hold) {
        // If the manager is already gone, the token is released together with this callback.
        // Otherwise the timers stop first, so that none is left running when the de-registration
        // begins, and the token's ownership passes to handleShutdown_sync().
        if (auto self = weak.lock()) {
            self->cancelTimers_sync();
            self->handleShutdown_sync(std::move(hold));
        }
    });
}
