/*
 * Keeps the account and capability state of the phone services and tells clients when it changes.
 * After construction the state is worked on in one serial queue, while the getters read capability
 * snapshots under fCapabilitiesLock on the calling thread. Account answers enter through
 * handleRegisteredLocationStatusUpdate, which updates the record and its stored form, feeds the
 * throttle and then calls serviceRefresh_sync. fireEventAboutCapability writes the snapshots and
 * sends the client event. create queues init_sync before it returns the object, so the event
 * connections exist before work that a caller queues.
 */
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"

#include <chrono>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/notify/Notify.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

// Any type other than kDrumvel is named WiFiCalling, so this suits log text and is no test for a
// valid type.
const char* phoneServiceTypeName(int32_t type) { return type == kDrumvel ? "Drumvel" : "WiFiCalling"; }

const char* accountStatusLevelName(int32_t level) {
    switch (level) {
    case kIncomplete: return "Incomplete";
    case kPending: return "Pending";
    case kGood: return "Good";
    }
    return "";
}

const char* phoneServiceStatusName(int32_t status) { return status == 0 ? "Disabled" : status == 1 ? "Active" : ""; }

const char* wifiCallingSwitchStateName(int32_t state) {
    switch (state) {
    case 0: return "Default";
    case 1: return "Disabled";
    case 2: return "Enabled";
    }
    return "";
}

// Works together with isEntitlementAvailable on the same status number. Status 5, for example, is
// available but not allowed, and isAccountStatusInProgress also counts it as in progress. Numbers
// outside the listed ones give Unknown, which callers must keep apart from False.
Tristate isEntitlementAllowed(int32_t status) {
    switch (status) {
    case 1: case 5: case 6: return Tristate::False;
    case 2: return Tristate::True;
    default: return Tristate::Unknown;
    }
}

Tristate isEntitlementAvailable(int32_t status) {
    switch (status) {
    case 1: case 2: case 5: return Tristate::True;
    case 6: return Tristate::False;
    default: return Tristate::Unknown;
    }
}

// A missing key or a value that is not a boolean counts as false, so the carrier has to grant this
// explicitly. When it is granted, partLevel reports every part of the account as kGood and
// copyProvisioningURLInfo offers no address.
bool isWiFiCallingAllowedWithoutEntitlement() {
    auto v = phoneServicesEnvironment().copyCarrierIMSConfigValue("EnableWiFiCallingWithoutEntitlement");
    return v && v->isBool() && v->boolValue();
}

namespace {

const char* yesNo(bool b) { return b ? "true" : "false"; }

// An absent value prints as a default-made Value, so log lines need no check of their own.
std::string printed(const std::optional<Value>& v) { return v ? v->description() : Value().description(); }

const char* capabilityKey(int32_t type) {
    return type == kWiFiCalling ? kFNKCapabilityAgent2 : kFNKCapabilityPhoneServices;
}

// The inner capability dictionary of the stored entry for type, or none.
const Value* innerCapability(const std::map<int32_t, Value>& caps, int32_t type) {
    // The result points into the map itself, so the caller must hold fCapabilitiesLock for as long
    // as it uses the pointer. Null covers both a type with no entry and an entry without the
    // expected key.
    auto it = caps.find(type);
    if (it == caps.end()) return nullptr;
    return it->second.get(capabilityKey(type));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

std::shared_ptr<PhoneServicesControl> PhoneServicesControl::instance() {
    return sharedSlot<PhoneServicesControl>().getOrCreate([] { return create(); });
}

std::shared_ptr<PhoneServicesControl> PhoneServicesControl::create() {
    const auto& caps = getProductCapabilities();
    std::shared_ptr<PhoneServicesControl> made;
    const std::string hardware = phoneServicesEnvironment().deviceAnswer("ProductType").value_or("");
    const char* kind = "simulated";
    // The primary capability is tested first and wins if both flags are set. With neither flag the
    // mock service is made, so callers get an object in each case.
    if (caps.fPhoneServicesPrimary) {
        made = std::make_shared<PhoneServicesPrimary>(hardware);
        kind = "primary";
    } else if (caps.fPhoneServicesSecondary) {
        made = std::make_shared<PhoneServicesSecondary>(hardware);
        kind = "secondary";
    } else {
        made = std::make_shared<PhoneServicesMockService>();
    }
    FKU_LOG(makeStaticLogger("ps.ctl:create"), fku::level::kNotice) << "Phone services made, " << kind << " kind";
    // init_sync needs shared_from_this, which works only after a shared_ptr owns the object, so it
    // cannot run from the constructor. The weak pointer keeps the queued block from prolonging the
    // object's life.
    made->queue_->async([weak = std::weak_ptr<PhoneServicesControl>(made)] {
        if (auto self = weak.lock()) self->init_sync();
    });
    ServiceManager::instance()->addService(std::make_unique<ServiceManager::ShutdownService<PhoneServicesControl>>(
        made, std::vector<ShutdownStage>{kShutdownBegin}, "ps.ctl"));
    phoneServicesEnvironment().connectSystemDetermination();
    return made;
}

// fThrottle is built from queue_ and logger_. Members are initialized in the order of their
// declaration, so those two have to stay declared ahead of it in the class.
PhoneServicesControl::PhoneServicesControl(std::string hardware)
    : queue_(kestros::dispatch::Queue::createSerial("PhoneServicesControl")),
      logger_(makeStaticLogger("ps.ctl")),
      fHardware(std::move(hardware)),
      fThrottle(queue_, logger_) {
    // The last stored status is loaded here, so levels can be computed before the first answer
    // arrives. fAddr911RefreshedOnBoot is not set by this, and validateAccountStatus therefore
    // still asks for a fresh status.
    auto stored = PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey));
    if (stored && stored->isDictionary()) {
        phoneservices::readAddr911Status(*stored, fAddr911Status);
        phoneServicesEnvironment().setAddressReference(fAddr911Status->fAddressRefId.value_or(""),
                                                        fAddr911Status->fAddressRefIdExpiry.value_or(""));
    }
}

PhoneServicesControl::~PhoneServicesControl() {
    // A negative token means that no name notification was registered, so there is nothing to
    // cancel.
    if (nameToken_ >= 0) kestros::notify::notify_cancel(nameToken_);
    if (fInProgressRetryTimer) fInProgressRetryTimer->cancel();
    if (fCanceledRetryTimer) fCanceledRetryTimer->cancel();
}

PhoneServicesMockService::PhoneServicesMockService() : PhoneServicesControl("mock") {}

fku::StaticLogger PhoneServicesControl::method(const char* name) const {
    return makeStaticLogger(std::string("ps.ctl:") + name);
}

void PhoneServicesControl::init_sync() {
    queue_->assertCurrent();
    // Must run on the queue and once per object, since each run would add another set of
    // connections. The throttle receives its owner as a weak pointer, which avoids a cycle: this
    // object holds the throttle as a member.
    auto self = shared_from_this();
    fThrottle.setOwner(std::weak_ptr<PSThrottleOwner>(self));
    // A service that hears relay entitlements connects to the _dv variants of the three
    // entitlement events instead of the plain ones. The handlers are the same in both cases; only
    // the source of the events differs.
    const bool secondary = hearsRelayEntitlements();
    namespace ev = event::entitlements;
    connections_.emplace_back((secondary ? ev::refreshEntitlementCache_dv : ev::refreshEntitlementCache)
                                  .connectMember(self, queue_, &PhoneServicesControl::handleRefreshEntitlementCache));
    connections_.emplace_back(
        (secondary ? ev::registered_location_status_update_dv : ev::registered_location_status_update)
            .connectMember(self, queue_, &PhoneServicesControl::handleRegisteredLocationStatusUpdate));
    connections_.emplace_back(
        (secondary ? ev::registered_location_status_changed_dv : ev::registered_location_status_changed)
            .connectMember(self, queue_, &PhoneServicesControl::handlePSASChangedNotification));
    connections_.emplace_back(event::global::dumpState.connectMember(self, queue_, &PhoneServicesControl::handleDumpState));
    if (getProductCapabilities().fPhoneServicesPrimary) {
        if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
            std::weak_ptr<PhoneServicesControl> weak = self;
            // The callback may come on a thread other than the queue, so it only hops over to the
            // queue. A weak pointer is captured at both stages, and the strong one lives just long
            // enough to reach queue_.
            metrics->setQueryCallback(kDrumvelAccountMetricId, [weak](uint32_t) {
                if (auto s = weak.lock())
                    s->queue_->async([weak] {
                        if (auto c = weak.lock()) {
                            // submitDrumvelAccountMetric reads fCapabilities without locking, so
                            // the lock is taken here on its behalf.
                            std::lock_guard l(c->fCapabilitiesLock);
                            c->submitDrumvelAccountMetric();
                        }
                    });
            });
        }
    }
    // The first reading passes false: it just records the current name. The notification passes
    // true, so that a later change is compared with this value and leads to a status request.
    // Without this first reading the old name would be empty and any first notification would look
    // like a change.
    handleDeviceNameUpdate_sync(false);
    std::weak_ptr<PhoneServicesControl> weak = self;
    kestros::notify::notify_register_dispatch(kDeviceNameChangedNotification, &nameToken_, queue_, [weak](int) {
        if (auto s = weak.lock()) s->handleDeviceNameUpdate_sync(true);
    });
}

void PhoneServicesControl::shutdown(const ServiceManager::GroupTokens& tokens) {
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    // The flag is set on the queue, where startCanceledRetryTimer's block reads it, so the two
    // cannot overlap. Once it is set, that block returns before it asks for the account status.
    ServiceManager::scheduleOnGate(tokens, queue_, [weak] {
        if (auto s = weak.lock()) s->fStopping = true;
    });
}

// ---------------------------------------------------------------------------------------------
// Interface operations

PhoneServicesCapability PhoneServicesControl::getCapabilityStatus(int32_t type) {
    // Reads the snapshot left by the last fireEventAboutCapability instead of working out the
    // state anew, so it does not wait for the queue. The final true says that an entry exists; an
    // empty result means none has been recorded for this type. An entry without the flag reads as
    // false.
    std::lock_guard l(fCapabilitiesLock);
    const Value* inner = innerCapability(fCapabilities, type);
    if (!inner) return {};
    return {inner->getBool("kFNKCapabilityStatus").value_or(false), *inner, true};
}

PhoneServicesCapability PhoneServicesControl::getCapabilityCanSet(int32_t type) {
    std::lock_guard l(fCapabilitiesLock);
    const Value* inner = innerCapability(fCapabilities, type);
    if (!inner) return {};
    return {inner->getBool("kFNKCapabilityCanSet").value_or(false), *inner, true};
}

std::pair<bool, bool> PhoneServicesControl::isCapabilitySwitchStoredOn(int32_t type) {
    // The stored switch concerns Wi-Fi calling, so kDrumvel reports nothing stored. The first part
    // of the pair tells whether a number is stored and the second whether it is 2, named Enabled
    // above. A stored 1 gives {true, false}, while no stored value gives {false, false}.
    if (type == kDrumvel) return {false, false};
    auto v = PhoneServicesStorage::instance()->copyValue(std::string("switch.status"));
    if (!v || !v->isNumber()) return {false, false};
    return {true, v->asInt64() == 2};
}

void PhoneServicesControl::setCapabilityEnabled(int32_t type, bool enabled, const std::optional<Value>& info) {
    // The reset and the change share one block, so nothing else on the serial queue can come
    // between them. The arguments are captured by value because the references end with this call.
    queued([type, enabled, info](PhoneServicesControl& c) {
        c.resetEntitlementRequests_sync();
        c.setCapability_sync(type, enabled, info);
    });
}

void PhoneServicesControl::forceUpdateAccountStatus(int32_t type, bool notify) {
    queued([type, notify](PhoneServicesControl& c) {
        c.resetEntitlementRequests_sync();
        c.forceUpdateAccountStatus_sync(type, notify);
    });
}

void PhoneServicesControl::handleRestoredFromBackup() {
    queued([](PhoneServicesControl& c) { c.handleRestoredFromBackup_sync(); });
}

void PhoneServicesControl::refreshProvisioning() {
    queued([](PhoneServicesControl& c) { c.refreshProvisioning_sync(); });
}

PhoneServicesDetails PhoneServicesControl::getDeviceList(int32_t type) {
    std::lock_guard l(fCapabilitiesLock);
    const Value* inner = innerCapability(fCapabilities, type);
    if (!inner) return {};
    // The snapshot holds accounts and devices in one dictionary. This method takes out the account
    // list and getDeviceInfo takes out the device list, so each returns the rest. The result
    // {true, nullopt} means that the capability is known but has no account details yet, unlike
    // the empty result for an unknown type.
    auto details = inner->getDictionary("account-details");
    if (!details) return {true, std::nullopt};
    return {true, Dictionary(*details).remove(drumvel::kPSAccountList).freeze()};
}

PhoneServicesDetails PhoneServicesControl::getDeviceInfo(int32_t type) {
    std::lock_guard l(fCapabilitiesLock);
    const Value* inner = innerCapability(fCapabilities, type);
    if (!inner) return {};
    auto details = inner->getDictionary("account-details");
    if (!details) return {true, std::nullopt};
    return {true, Dictionary(*details).remove(drumvel::kPSDeviceList).freeze()};
}

void PhoneServicesControl::addDevice(int32_t type, const std::optional<std::string>& accountId,
                                     const std::string& deviceId) {
    // The _sync methods take the device id before the account id, the reverse of the public order;
    // the same holds for the three calls below. Capturing with = copies the strings, which must
    // outlive the caller's references.
    queued([=](PhoneServicesControl& c) { c.addDevice_sync(type, deviceId, accountId); });
}
void PhoneServicesControl::removeDevice(int32_t type, const std::optional<std::string>& accountId,
                                        const std::string& deviceId) {
    queued([=](PhoneServicesControl& c) { c.removeDevice_sync(type, deviceId, accountId); });
}
void PhoneServicesControl::enableDevice(int32_t type, const std::optional<std::string>& accountId,
                                        const std::string& deviceId) {
    queued([=](PhoneServicesControl& c) { c.enableDevice_sync(type, deviceId, accountId); });
}
void PhoneServicesControl::disableDevice(int32_t type, const std::optional<std::string>& accountId,
                                         const std::string& deviceId) {
    queued([=](PhoneServicesControl& c) { c.disableDevice_sync(type, deviceId, accountId); });
}

// ---------------------------------------------------------------------------------------------
// Account status

namespace {
// The member pointer picks which of the three parts to rate, so that all of them follow one rule.
// No record or no value gives kPending, 0 gives kIncomplete, 1 and 2 give kGood, and any other
// number, such as the in-progress 3, gives kPending.
AccountStatusLevel partLevel(const std::optional<Addr911Status>& r, std::optional<int32_t> Addr911Status::*member) {
    if (isWiFiCallingAllowedWithoutEntitlement()) return kGood;
    if (!r || !((*r).*member)) return kPending;
    switch (*((*r).*member)) {
    case 0: return kIncomplete;
    case 1: case 2: return kGood;
    default: return kPending;
    }
}
}  // namespace

AccountStatusLevel PhoneServicesControl::getAddressStatusLevel() const {
    return partLevel(fAddr911Status, &Addr911Status::fAddressStatus);
}
AccountStatusLevel PhoneServicesControl::getTcStatusLevel() const {
    return partLevel(fAddr911Status, &Addr911Status::fTcStatus);
}
AccountStatusLevel PhoneServicesControl::getProvisioningStatusLevel() const {
    return partLevel(fAddr911Status, &Addr911Status::fProvisioningStatus);
}

// The worst part decides. std::min compares enum values, so the levels have to stay ordered from
// kIncomplete through kPending to kGood. With address 1, terms 2 and provisioning 3 the parts rate
// kGood, kGood and kPending, and the account is kPending.
AccountStatusLevel PhoneServicesControl::getAccountStatus() const {
    return std::min({getAddressStatusLevel(), getTcStatusLevel(), getProvisioningStatusLevel()});
}

bool PhoneServicesControl::isAccountStatusInProgress(int32_t entitlementStatus) const {
    // Entitlement status 5 is enough by itself; otherwise one part of the record at 3 suffices. A
    // caller that cares about the record alone passes a different number, as
    // handleRegisteredLocationStatusUpdate does with 3.
    if (entitlementStatus == 5) return true;
    if (!fAddr911Status) return false;
    for (auto m : {fAddr911Status->fProvisioningStatus, fAddr911Status->fTcStatus, fAddr911Status->fAddressStatus})
        if (m && *m == 3) return true;
    return false;
}

void PhoneServicesControl::resetAccountRequests() {
    fAwaitingGetPSAS = false;
    // A running in-progress timer is not canceled here. When it fires it finds the count at 0 and
    // sends its request with force off.
    fInProgressRetriesLeft = 0;
    resetEntitlementRequests_sync();
}

AccountStatusLevel PhoneServicesControl::validateAccountStatus(bool reRequestIfNotGood) {
    queue_->assertCurrent();
    // The evaluation that follows a canceled request does not ask at once: an entitlement client
    // without a driver cancels on the spot, and each answer would ask again, without end. The
    // next evaluation for any other reason asks.
    auto updateRegisteredLocationStatus_sync = [this](bool force) {
        if (fHoldAccountRequests)
            FKU_LOG(method("validateAccountStatus"), fku::level::kInfo) << "PhoneServices account status request held after a canceled one";
        else
            this->updateRegisteredLocationStatus_sync(force);
    };
    // Three situations lead to a request: no record at all, a record below kGood when the caller
    // wants it asked again, and a record not yet refreshed since start. A refreshed record below
    // kGood with reRequestIfNotGood false is just rated, without a request.
    if (!fAddr911Status) {
        FKU_LOG(method("validateAccountStatus"), fku::level::kInfo) << "PhoneServices account status is not present";
        updateRegisteredLocationStatus_sync(reRequestIfNotGood);
    } else if (reRequestIfNotGood && getAccountStatus() != kGood) {
        if (fAddr911RefreshedOnBoot)
            FKU_LOG(method("validateAccountStatus"), fku::level::kInfo)
                << "PhoneServices account status re-requested because: is911AddrStatusOK:"
                << accountStatusLevelName(getAddressStatusLevel())
                << ", isTcStatusOK:" << accountStatusLevelName(getTcStatusLevel())
                << ", isAccountProvisioned:" << accountStatusLevelName(getProvisioningStatusLevel());
        else
            FKU_LOG(method("validateAccountStatus"), fku::level::kInfo) << "PhoneServices account status need to be refreshed, it's time to";
        updateRegisteredLocationStatus_sync(reRequestIfNotGood);
    } else if (!fAddr911RefreshedOnBoot) {
        FKU_LOG(method("validateAccountStatus"), fku::level::kInfo) << "PhoneServices account status need to be refreshed, it's time to";
        updateRegisteredLocationStatus_sync(reRequestIfNotGood);
    }
    // This rates the record as it stands now. A request sent above is normally answered later,
    // through handleRegisteredLocationStatusUpdate, which evaluates again.
    return getAccountStatus();
}

void PhoneServicesControl::handleRegisteredLocationStatusUpdate(
    entitlements::EventCause cause, std::shared_ptr<const entitlements::GetPSASResult> result) {
    queue_->assertCurrent();
    // A failed attempt is not the end of the request. Returning here keeps fAwaitingGetPSAS, the
    // throttle and both retry counts as they are until a final cause arrives.
    if (cause == entitlements::AttemptFailed) return;
    FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo)
        << "================================ Evaluate Phone Services Account Status Update ==(cause:"
        << entitlements::toString(cause) << ")==============================";
    fAwaitingGetPSAS = false;
    // This starts a wait in the throttle but asks for no refresh at its end, unlike the temporary
    // carrier codes below.
    if (cause == entitlements::RequestFailed) fThrottle.reportFailure(false);
    if (cause == entitlements::Complete && result && result->hasStatus) {
        const int32_t code = result->status;
        FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo) << "response code "
                                            << ::toString(static_cast<EntitlementResponseStatus>(code));
        switch (code) {
        case STATUS_SUCCESS: {
            fThrottle.reset();
            fAddr911RefreshedOnBoot = true;
            // An existing record is updated in place, so fDisplayName and fSipUserName survive.
            // The fields below are all overwritten, and a value that is absent from the answer
            // clears the old one.
            if (!fAddr911Status) fAddr911Status = Addr911Status{};
            auto& r = *fAddr911Status;
            r.fResponseCode = code;
            r.fAddressUpdateURL = result->addressUpdateUrl;
            r.fAddressUpdateToken = result->addressUpdatePostData;
            r.fAddressStatus = result->addressStatus;
            r.fTcStatus = result->tcStatus;
            r.fProvisioningStatus = result->provisioningStatus;
            r.fAddressRefId = result->addressRefId;
            r.fAddressRefIdExpiry = result->addressRefIdExpiry;
            // The token stays in memory only: the stored form carries the mask.
            auto dict = phoneservices::writeAddr911Status(fAddr911Status);
            FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo) << "PSAS: " << printed(dict);
            PhoneServicesStorage::instance()->setValue(std::string(kOnFileStatusKey), dict);
            phoneServicesEnvironment().setAddressReference(result->addressRefId.value_or(""),
                                                            result->addressRefIdExpiry.value_or(""));
            break;
        }
        case 6001: case 6002: case 6003: case 6004: case 6005: case 6008: case 6300: case 6301: case 6302:
            // The order matters. reportFailure sets the temporary state that retryFired requires
            // and starts the timer; requestRefreshOnRetry then adds the wish for a refresh and
            // finds the timer running. The pair therefore uses up one retry, from 5 to 4, and not
            // two.
            fThrottle.reportFailure(false);
            fThrottle.requestRefreshOnRetry();
            FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo) << "Carrier reported temporary failure, need to retry";
            break;
        case STATUS_SRVCTOKEN_EXPIRED:
            FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo) << "Service token is expired";
            // Reported as permanent, so the throttle blocks requests until it is reset, for
            // instance by handleRefreshEntitlementCache.
            fThrottle.reportFailure(true);
            if (fAddr911Status) {
                FKU_LOG(method("handleRegisteredLocationStatusUpdate"), fku::level::kInfo) << "PhoneServices account status result reset";
                // Only the two names are carried over; the carrier's answer is dropped as a whole.
                // The stored copy is cleared as well, or the constructor would bring the old
                // status back at the next start.
                Addr911Status emptied;
                emptied.fDisplayName = fAddr911Status->fDisplayName;
                emptied.fSipUserName = fAddr911Status->fSipUserName;
                fAddr911Status = emptied;
            }
            PhoneServicesStorage::instance()->setValue(std::string(kOnFileStatusKey), std::nullopt);
            break;
        default:
            break;
        }
    }
    // Passing 3 leaves the decision to the parts of the record, since only 5 counts as an
    // entitlement in progress. Once no part is at 3 the polling ends, and its timer and count are
    // cleared together.
    if (!isAccountStatusInProgress(3)) {
        fInProgressRetriesLeft = 0;
        if (fInProgressRetryTimer) fInProgressRetryTimer->cancel();
        fInProgressRetryTimer.reset();
    } else if (!fInProgressRetryTimer) {
        // The count goes 3, 2, 1, 0 over successive in-progress answers and stays put while a
        // timer is waiting. With the delay of 4 minus the count, polls follow after 1, 2 and 3
        // minutes; the fourth answer brings 0 and starts no timer. A further in-progress answer
        // after that begins again at 3.
        fInProgressRetriesLeft = fInProgressRetriesLeft == 0 ? 3 : fInProgressRetriesLeft - 1;
    }
    // Raised just around the refresh, so that validateAccountStatus logs instead of asking when
    // the cause was a cancellation. It must drop again right afterwards, or later evaluations for
    // other reasons would be held too.
    fHoldAccountRequests = cause == entitlements::RequestCanceled;
    serviceRefresh_sync(false, false);
    fHoldAccountRequests = false;
    // Any outcome other than a cancellation refills the retries and stops the waiting timer.
    // Cancellations in a row use up one retry each, except while a timer is already waiting, so a
    // client that keeps canceling is asked a limited number of times.
    if (cause != entitlements::RequestCanceled) {
        fCanceledRetriesLeft = kCanceledRetries;
        if (fCanceledRetryTimer) fCanceledRetryTimer->cancel();
        fCanceledRetryTimer.reset();
    } else if (!fCanceledRetryTimer && fCanceledRetriesLeft > 0) {
        --fCanceledRetriesLeft;
        startCanceledRetryTimer();
    }
    // fAwaitingGetPSAS was cleared above, so true here means that the refresh has set it again. No
    // timer is needed then, nor when the count has run out or a timer is already waiting.
    if (fAwaitingGetPSAS || fInProgressRetriesLeft == 0 || fInProgressRetryTimer) return;
    startInProgressRetryTimer();
}

void PhoneServicesControl::startInProgressRetryTimer() {
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    // The wait grows as the count falls: 3 left gives 1 minute, 2 left gives 2 and 1 left gives 3.
    // The caller does not get here with 0.
    auto delay = std::chrono::minutes(4 - int(fInProgressRetriesLeft));
    fInProgressRetryTimer = FNKTimerService::instance()->createOneShotTimer(
        "RegisteredProvisioningStatus::kInProgress retry", fku::TimeType::kMonotonic,
        std::chrono::duration_cast<std::chrono::microseconds>(delay), queue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            // The pointer is cleared before the request, because
            // handleRegisteredLocationStatusUpdate neither lowers the count nor starts the next
            // timer while it is set. The count may have been zeroed during the wait, and then the
            // request goes out with force off.
            self->fInProgressRetryTimer.reset();
            self->updateRegisteredLocationStatus_sync(self->fInProgressRetriesLeft != 0);
        });
}

void PhoneServicesControl::startCanceledRetryTimer() {
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    fCanceledRetryTimer = FNKTimerService::instance()->createOneShotTimer(
        "PhoneServices account status retry after a canceled request", fku::TimeType::kMonotonic,
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(10)), queue_, [weak] {
            auto self = weak.lock();
            if (!self || self->fStopping) return;
            // Cleared first so that another cancellation, even one that comes at once, can start
            // the next wait. This evaluation runs with fHoldAccountRequests down, so it may really
            // ask.
            self->fCanceledRetryTimer.reset();
            FKU_LOG(self->method("validateAccountStatus"), fku::level::kInfo)
                << "PhoneServices account status asked again after a canceled request";
            self->validateAccountStatus(true);
        });
}

void PhoneServicesControl::handleDeviceNameUpdate_sync(bool notifyIfChanged) {
    // The old name is kept for the comparison, since a notification may come without a real
    // change. A device without an answer has the empty name. The copy in the record is updated
    // before the request, so that both agree when it is made.
    std::string old = fDisplayName;
    fDisplayName = phoneServicesEnvironment().deviceAnswer("UserAssignedDeviceName").value_or("");
    FKU_LOG(method("handleDeviceNameUpdate_sync"), fku::level::kInfo) << "displayName: " << fDisplayName;
    if (notifyIfChanged && fDisplayName != old) {
        FKU_LOG(method("handleDeviceNameUpdate_sync"), fku::level::kInfo) << "Need to re-issue getPhoneServicesAccountStatus";
        if (fAddr911Status) fAddr911Status->fDisplayName = fDisplayName;
        updateRegisteredLocationStatus_sync(true);
    }
}

void PhoneServicesControl::handleRefreshEntitlementCache() {
    FKU_LOG(method("handleRefreshEntitlementCache"), fku::level::kInfo) << "refresh PhoneServices account status";
    fInProgressRetriesLeft = 0;
    fThrottle.reset();
    // With this flag down, validateAccountStatus asks again even if the record rates kGood. The
    // record itself stays in place, so the last known status can still be used until the new
    // answer arrives.
    fAddr911RefreshedOnBoot = false;
    updateRegisteredLocationStatus_sync(false);
}

void PhoneServicesControl::handlePSASChangedNotification() {
    FKU_LOG(method("handlePSASChangedNotification"), fku::level::kInfo) << "";
    updateRegisteredLocationStatus_sync(false);
}

void PhoneServicesControl::dropAccountInfo() {
    FKU_LOG(method("dropAccountInfo"), fku::level::kInfo) << "PhoneServices account status dropped";
    // Memory and storage are cleared together; a copy left in storage would be loaded again by the
    // constructor.
    fAddr911Status.reset();
    PhoneServicesStorage::instance()->setValue(std::string(kOnFileStatusKey), std::nullopt);
}

void PhoneServicesControl::handleDumpState() {
    FKU_LOG(method("handleDumpState"), fku::level::kInfo) << "fHardware: '" << fHardware << "', fDisplayName: '" << fDisplayName << "'";
    FKU_LOG(method("handleDumpState"), fku::level::kInfo) << "fAddr911Status: '" << printed(phoneservices::writeAddr911Status(fAddr911Status))
                                        << "'";
    FKU_LOG(method("handleDumpState"), fku::level::kInfo) << "fAddr911RefreshedOnBoot: " << yesNo(fAddr911RefreshedOnBoot)
                                        << ", fAwaitingGetPSAS: " << yesNo(fAwaitingGetPSAS);
    std::lock_guard l(fCapabilitiesLock);
    for (auto& [type, caps] : fCapabilities) {
        // The account details name the phone number, the account and the devices: not for logs.
        Value shown = caps;
        // The entry is rebuilt under its own key with the details masked and the other fields
        // kept. An entry without account details is printed as it stands. The map is not touched,
        // so getters still see the real details.
        if (const Value* inner = caps.get(capabilityKey(type)); inner && inner->get("account-details"))
            shown = Value::dictionary(
                {{capabilityKey(type), Dictionary(*inner).set("account-details", "<masked>").freeze()}});
        FKU_LOG(method("handleDumpState"), fku::level::kInfo) << phoneServiceTypeName(type) << ": " << shown.description();
    }
}

// ---------------------------------------------------------------------------------------------
// Capability record and events

void PhoneServicesControl::forceUpdateAccountStatus_sync(int32_t type, bool notify) {
    FKU_LOG(method("forceUpdateAccountStatus_sync"), fku::level::kInfo) << "for " << phoneServiceTypeName(type) << (notify ? " with notify" : "");
    // Recorded before anything else runs, because a pending request holds back ordinary change
    // events for this type in fireEventAboutCapability. Added later, it could miss an event fired
    // by the two calls below.
    if (notify) fRequestedNotifications.insert(type);
    bool busy = checkOnDemandProvisioningIfNeeded(type);
    bool sent = updateRegisteredLocationStatus_sync(true);
    // With no provisioning under way and no request sent, no answer will follow that could trigger
    // the notification, so it is sent now from the current state.
    if (!busy && !sent && notify) {
        setForceNotificationIfNeeded(type);
        fireEventAboutCapability(type, false);
    }
}

void PhoneServicesControl::setForceNotificationIfNeeded(int32_t type) {
    if (!fRequestedNotifications.count(type)) return;
    FKU_LOG(method("setForceNotificationIfNeeded"), fku::level::kInfo) << phoneServiceTypeName(type) << ", request found, notification forced";
    // The type moves from requested to forced in one step. This lifts the hold on its events and
    // makes the next fireEventAboutCapability send even without a change. Without a pending
    // request the method does nothing.
    fRequestedNotifications.erase(type);
    fForcedNotifications.insert(type);
}

void PhoneServicesControl::fireEventAboutCapability(int32_t type, bool forced) {
    auto canSet = copyCapabilityCanSet_sync(type);
    auto status = copyCapabilityStatus_sync(type);
    Dictionary inner;
    // The two info dictionaries are merged with the first one winning: a key in both keeps the
    // value from canSet. The two flags are set after the merge and so replace entries of the same
    // name, while account details already found in the info are kept.
    for (auto* info : {&canSet.second, &status.second})
        if (*info && (*info)->isDictionary())
            for (auto& [k, v] : (*info)->entries())
                if (!inner.get(k)) inner.set(k, v);
    inner.set("kFNKCapabilityCanSet", canSet.first).set("kFNKCapabilityStatus", status.first);
    if (auto details = copyAccountDetails(type); details && !inner.get("account-details"))
        inner.set("account-details", *details);
    Value outer = Value::dictionary({{capabilityKey(type), std::move(inner).freeze()}});

    bool changed = false;
    {
        std::lock_guard l(fCapabilitiesLock);
        auto it = fCapabilities.find(type);
        // Comparing whole dictionaries means that a change in any nested field, such as a device
        // in the account details, counts as a change.
        if (it != fCapabilities.end() && it->second == outer) {
            FKU_LOG(method("fireEventAboutCapability"), fku::level::kInfo) << "kFNKEventCallCapabilitiesChanged." << phoneServiceTypeName(type)
                                                << " - no changes";
        } else {
            fCapabilities[type] = outer;
            FKU_LOG(method("fireEventAboutCapability"), fku::level::kInfo) << "kFNKEventCallCapabilitiesChanged." << phoneServiceTypeName(type)
                                                << " changed";
            changed = true;
            // Called inside the lock because it reads the map, and after the assignment so that it
            // counts the devices of the new entry.
            if (type == kDrumvel && getProductCapabilities().fPhoneServicesPrimary) submitDrumvelAccountMetric();
        }
    }
    // A forced type is sent in any case. Otherwise a change or the forced argument is needed, and
    // a pending request still holds the event back. For example, a change during a pending request
    // is stored and logged as suppressed; once the request is turned into a forced notification,
    // the event goes out even if nothing has changed since.
    const bool send = fForcedNotifications.count(type) ||
                      ((changed || forced) && !fRequestedNotifications.count(type));
    if (send) {
        fForcedNotifications.erase(type);
        // Sent after the lock is released, so that getters on other threads do not wait for the
        // delivery. The forced mark is spent first and covers this one event.
        phoneServicesEnvironment().sendClientEvent(kFNKEventCallCapabilitiesChanged, outer);
        FKU_LOG(method("fireEventAboutCapability"), fku::level::kInfo) << "kFNKEventCallCapabilitiesChanged." << phoneServiceTypeName(type)
                                            << " notification sent, reason: "
                                            << (changed ? "update" : forced ? "forced" : "requested");
    } else if (changed) {
        FKU_LOG(method("fireEventAboutCapability"), fku::level::kInfo) << "kFNKEventCallCapabilitiesChanged." << phoneServiceTypeName(type)
                                            << " notification suppressed";
    }
}

Value PhoneServicesControl::copyProvisioningURLInfo() const {
    Dictionary d;
    // Without a record, without an address or when the carrier needs no entitlement, the result is
    // an empty dictionary. The token is added only along with the address and as raw bytes, since
    // it is meant as the body of a post.
    if (fAddr911Status && !isWiFiCallingAllowedWithoutEntitlement() && fAddr911Status->fAddressUpdateURL) {
        Dictionary url;
        url.set("URL", *fAddr911Status->fAddressUpdateURL);
        if (fAddr911Status->fAddressUpdateToken) {
            const auto& t = *fAddr911Status->fAddressUpdateToken;
            url.set("postData", Value::data(kestros::plist::Bytes(t.begin(), t.end())));
        }
        d.set("accountProvisioningURL", url.freeze());
    }
    return std::move(d).freeze();
}

// The caller must hold fCapabilitiesLock. Without a snapshot or details the record still carries
// the hardware, an empty list and the count 0.
void PhoneServicesControl::submitDrumvelAccountMetric() {
    TMtxTelvaneDrumvelAccountCache cache;
    cache.hardware = fHardware;
    if (const Value* inner = innerCapability(fCapabilities, kDrumvel)) {
        if (auto details = inner->getDictionary("account-details")) {
            const Value* account = details->get(drumvel::kPSAccountId);
            if (auto list = details->getArray(drumvel::kPSDeviceList))
                for (auto& dev : list->elements()) {
                    const Value* id = dev.get(drumvel::kPSAccountId);
                    const Value* status = dev.get(drumvel::kPSStatus);
                    auto hw = dev.getString(drumvel::kPSDeviceHardware);
                    // A device counts if it belongs to the current account, its status is the
                    // boolean true and its hardware is known. Of three devices, one with status
                    // false and one of another account, a single one is reported.
                    if (id && account && *id == *account && status && status->isBool() && status->boolValue() && hw)
                        cache.devices.push_back(*hw);
                }
        }
    }
    // Equal content is not submitted twice. The cache is replaced only after a submission, so if
    // the metric server is absent or does not want the metric, the next call tries again with the
    // same content.
    if (fAccountCache && *fAccountCache == cache) return;
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics || !metrics->isWanted(kDrumvelAccountMetricId)) return;
    mtx::metrics::MetricRecord record;
    kestros::plist::Array devices;
    for (auto& d : cache.devices) devices.append(d);
    record.add(cache.hardware).add(devices.freeze()).add(int64_t(cache.devices.size()));
    mtx::metrics::submitMetric(std::move(record), kDrumvelAccountMetricId);
    fAccountCache = std::make_shared<TMtxTelvaneDrumvelAccountCache>(std::move(cache));
}

// ---------------------------------------------------------------------------------------------
// Can-dial check

bool PhoneServicesControl::canDialNumber(const std::string& number) {
    auto& env = phoneServicesEnvironment();
    // A call is refused only if location services are off and the carrier lists the number. A
    // missing list or one that is not an array lets the call through.
    if (env.locationServicesEnabled()) return true;
    auto codes = env.copyCarrierIMSConfigValue("LocalShortCodeNumbers");
    if (!codes || !codes->isArray()) return true;
    for (auto& code : codes->elements()) {
        // The comparison is by exact text: with 211 in the list, 211 is refused, but 2-1-1 is not.
        if (code.isString() && code.stringValue() == number) {
            FKU_LOG(method("canDialNumber"), fku::level::kInfo) << "Dialed number matches shortcodeNumber. locationService is disabled";
            std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
            // The answer returns to the caller at once, and the alert is prepared on the queue.
            // The number is copied into the block because the reference ends with this call.
            queue_->async([weak, number] {
                if (auto self = weak.lock()) self->showLocationServiceOffAlert(number);
            });
            return false;
        }
    }
    return true;
}

void PhoneServicesControl::showLocationServiceOffAlert(const std::string& number) {
    FKU_LOG(method("showLocationServiceOffAlert"), fku::level::kInfo) << "Show location service off alert. number: '" << number << "'";
    auto& env = phoneServicesEnvironment();
    PhoneServicesAlert alert;
    std::optional<std::string> format;
    // An empty number leaves the format unset, which leads to the message without a number. The
    // same happens if the text is not localized, and the last resort is the key itself.
    if (!number.empty()) format = env.localizedString("AlertDialog", "SHORT_CODE_CALLING_WITHOUT_LOCATION");
    if (format && format->find("%@") != std::string::npos) {
        alert.message = *format;
        // The placeholder is replaced as plain text and not through a format function, so percent
        // signs in the number have no effect. Only the first placeholder is filled: a text ending
        // in %@ ends in 211 for that number.
        alert.message.replace(alert.message.find("%@"), 2, number);
    } else if (format && format->find("%s") != std::string::npos) {
        alert.message = *format;
        alert.message.replace(alert.message.find("%s"), 2, number);
    } else if (format) {
        alert.message = *format;
    } else {
        alert.message = env.localizedString("AlertDialog", "SHORT_CODE_CALLING_WITHOUT_LOCATION_AND_MISSING_NUMBER")
                            .value_or("SHORT_CODE_CALLING_WITHOUT_LOCATION_AND_MISSING_NUMBER");
    }
    alert.defaultButton = env.localizedString("AlertDialog", "CANCEL").value_or("Cancel");
    alert.alternateButton = env.localizedString("AlertDialog", "SETTINGS").value_or("Settings");
    // The answer comes later on another thread; this queue never waits for the user.
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    env.showAlert(alert, [weak](bool alternate) {
        auto self = weak.lock();
        // The alternate button is the one labeled Settings; any other answer ends here. The work
        // goes back to the queue, and the object is looked up again there because it may be gone
        // by then.
        if (!self || !alternate) return;
        self->queue_->async([weak] {
            auto s = weak.lock();
            if (!s) return;
            FKU_LOG(s->method("showLocationServiceOffAlert"), fku::level::kInfo) << "Launch Settings";
            phoneServicesEnvironment().openSensitiveURL("prefs:root=Privacy&path=LOCATION");
        });
    });
}
