#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsControllerInternal.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using fku::level::kWarning;
using controller::isUnknownish;
using controller::kCarrierDomain;
using controller::kDataDomain;
using controller::kReported;

const std::string kSeparator(96, '=');
constexpr int kQueryable[] = {2, 3, 6, 7, 8, 10, 11, 12, 13};

bool isQueryable(int t) { return std::find(std::begin(kQueryable), std::end(kQueryable), t) != std::end(kQueryable); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checks and results

void CarrierEntitlementsController::copyResultsToLocked_sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    lockedResults_ = results_;
    lockedSupported_ = supported_;
}

void CarrierEntitlementsController::reset_sync(bool update, CheckEntitlementsReason reason) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Reset called upon with update: {} and reason {}", update, toString(reason));
    l.log(kInfo, "{}", kSeparator);
    if (!primary_) {
        l.log(kInfo, "Potentially instantiating Entitlements Command Driver");
        primary_ = createDriver_sync(1);
    }
    shorterTimer_.reset();
    shorterCount_ = 0;
    if (primary_) {
        primary_->reset(reason);
        l.log(kInfo, "Carrier Entitlements Driver Initialized");
        supported_ = getSupportedEntitlementsMask(context(), kCarrierDomain);
        copyResultsToLocked_sync();
        createUpdateTimer_sync();
        loadAuthToken_sync();
        loadServiceToken_sync();
        loadSubscriberId_sync();
        loadUniqueIds_sync();
    } else {
        l.log(kInfo, "No Entitlements Driver");
        supported_.reset();
        copyResultsToLocked_sync();
        stopUpdateTimer_sync();
        sendEntitlementChangedEvents_sync(results_, false);
    }
    clearRegisteredPhoneNumber_sync();
    invalidateEntitlementsState_sync(reason);
    pushTokenAcknowledged_ = false;
    if (update && primary_) {
        if (pushListener_) pushListener_->reset();
        updateEntitlements_sync(reason);
    }
    if (reason == kSIMCardSwapped) {
        clearCachedEntitlements_sync();
        clearCachedSignature_sync();
        // The capabilities kept for the old card do not hold for the new one.
        if (auto capabilities = CapabilitiesHandler::current()) capabilities->handleSimCardSwapped();
    } else if (reason != kBundleChangeTriggered) {
        loadCachedEntitlements_sync();
        loadCachedSignature_sync();
    }
    sendEntitlementChangedEvents_sync(results_, false);
}

void CarrierEntitlementsController::invalidateEntitlementsState_sync(CheckEntitlementsReason reason) {
    log().log(kInfo, "Invalidating Entitlements State with reason {}", toString(reason));
    const EntitlementStatus kept[] = {results_.getStatus(6), results_.getStatus(7), results_.getStatus(8)};
    results_.clear();
    if (reason != kSIMCardSwapped)
        for (int i = 0; i < 3; ++i) results_.setStatus(6 + i, kept[i]);
    copyResultsToLocked_sync();
}

void CarrierEntitlementsController::updateEntitlements_sync(CheckEntitlementsReason reason) {
    checkEntitlements_sync(supported_, reason);
    sendPushTokenIfNeeded_sync();
    if (updater_) {
        log().log(kInfo, "Scheduling next update check");
        updater_->scheduleNextUpdate();
    }
}

bool CarrierEntitlementsController::checkEntitlements_sync(EntitlementMask mask, CheckEntitlementsReason reason) {
    log().log(kInfo, "Checking entitlements {} with reason: {}", ::toString(mask), toString(reason));
    if (!primary_) {
        log().log(kError, "Invalid Driver");
        return false;
    }
    EntitlementMask query;
    for (int t = 0; t < 14; ++t) {
        if (!mask.test(t)) continue;
        if (supported_.test(t)) {
            if (isUnknownish(results_.getStatus(t))) readCachedEntitlementStatus(t);
            if (isQueryable(t)) query.set(t);
        } else {
            // The carrier's settings word of the type, as the carrier's settings name it.
            log().log(kInfo, "Carrier does not support entitlement {}", carrierBundleKeyForEntitlementType(t));
        }
    }
    sendEntitlementChangedEvents_sync(results_, true);
    if (query.none()) return false;
    primary_->queryEntitlements(query);
    return true;
}

bool CarrierEntitlementsController::shouldUpdateResults_sync(CheckEntitlementsReason) {
    bool need = false;
    for (int t = 0; t < 14; ++t) {
        if (!supported_.test(t)) continue;
        const EntitlementStatus s = results_.getStatus(t);
        if (isUnknownish(s)) readCachedEntitlementStatus(t);
        if (isQueryable(t) && (isUnknownish(s) || s < 1 || s > 6)) {
            log().log(kInfo, "{} known result is {}, entitlements need to be updated",
                      ::toString(static_cast<_EntitlementType>(t)), toString(s));
            need = true;
        }
    }
    return need;
}

bool CarrierEntitlementsController::allSupportedUnknown_sync() {
    bool all = true;
    for (int t : kReported) {
        if (supported_.test(t) && results_.getStatus(t) != Unknown) {
            log().log(kInfo, "{} is in a known state", ::toString(static_cast<_EntitlementType>(t)));
            all = false;
        }
    }
    return all;
}

bool CarrierEntitlementsController::checkEntitlementsByNames_sync(const Value& names) {
    const EntitlementMask mask = getSupportedEntitlementsMaskForClientKeys(context(), names);
    bool found = false;
    for (int t = 0; t < 14; ++t) {
        if (mask.test(t) && supported_.test(t) && results_.getStatus(t) == Unknown) {
            log().logf(kInfo, "Entitlement %s state is unknown, performing query", ::toString(static_cast<_EntitlementType>(t)));
            found = true;
        }
    }
    if (found) {
        sendEntitlementChangedEvents_sync(results_, true);
        checkEntitlements_sync(mask, kClientInitiated);
    } else {
        sendEntitlementChangedEvents_sync(results_, false);
    }
    return found;
}

bool CarrierEntitlementsController::queryAuthOnlyEntitlement_sync() {
    if (!supported_.test(kEntitlementTypeAuthOnly)) return false;
    log().log(kInfo, "Sending query for auth-only entitlement");
    if (primary_) primary_->queryEntitlements(EntitlementMask(1 << kEntitlementTypeAuthOnly));
    return true;
}

FilledResults CarrierEntitlementsController::fillEntitlementsResults(const EntitlementResults& results,
                                                                     EntitlementMask supported) {
    FilledResults f;
    f.results = results;
    if (!isCellularController()) return f;
    bool load = false;
    for (int t : kReported) {
        const auto name = ::toString(static_cast<_EntitlementType>(t));
        const EntitlementStatus s = f.results.getStatus(t);
        if (!supported.test(t)) {
            log().log(kInfo, "Adding {} to not supported", name);
            f.notSupported.set(t);
            f.results.setStatus(t, Unknown);
        } else if (s == Forbidden || s == Allowed || s == Provisioning || s == Incompatible) {
            f.queried.set(t);
            log().log(kInfo, "Adding {} to entitlement mask queried", name);
        } else if (isUnknownish(s)) {
            f.cached.set(t);
            const EntitlementStatus cached = getCachedEntitlementStatus(t);
            f.results.setStatus(t, cached);
            if (cached == Unknown) load = true;
            log().log(kInfo, "Adding {} to entitlement mask cached", name);
        }
    }
    if (load) postCacheLoad();
    return f;
}

void CarrierEntitlementsController::sendEntitlementChangedEvents_sync(const EntitlementResults& results, bool mark) {
    FilledResults filled = fillEntitlementsResults(results, supported_);
    if (lastPublished_ && lastPublished_->queried == filled.queried && lastPublished_->cached == filled.cached &&
        lastPublished_->notSupported == filled.notSupported &&
        lastPublished_->results.statuses() == filled.results.statuses()) {
        log().log(kInfo, "Entitlement results have not changed, not sending entitlement_changed event");
        return;
    }
    lastPublished_ = filled;
    log().log(kInfo, "");
    log().log(kInfo, "Generating entitlement changed events");
    log().log(kInfo, "");
    auto& e = isCellularController() ? event::entitlements::entitlement_changed : event::entitlements::entitlement_changed_dv;
    e.fire(filled.queried, filled.cached, filled.notSupported, filled.results);
    EntitlementMask mask = filled.queried;
    if (mark) {
        log().log(kInfo, "Marking cached entitlements as queried");
        mask |= filled.cached;
    }
    sendNotification_sync(mask, filled.results);
}

void CarrierEntitlementsController::sendNotification_sync(EntitlementMask mask, const EntitlementResults& results) {
    std::vector<kestros::plist::Entry> entries;
    for (int t = 0; t < 14; ++t) {
        if (!mask.test(t)) continue;
        auto name = GetCarrierEntitlementNameById(t);
        if (!name) continue;
        entries.emplace_back(*name, Value(std::string(GetCarrierEntitlementResultString(results.getStatus(t)))));
    }
    sendClientEvent(kFNKEventCarrierEntitlementsQueryComplete, Value::dictionary(std::move(entries)));
}

void CarrierEntitlementsController::handleEntitlementQuery_sync(const EntitlementResults& response) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Received entitlement query response, processing it");
    l.log(kInfo, "{}", kSeparator);
    if (results_.merge(response)) {
        copyResultsToLocked_sync();
        // Stored before anyone hears of them: a client may act on the news at once, even stop the
        // daemon, and the results must survive that.
        saveCachedEntitlements_sync();
        sendEntitlementChangedEvents_sync(results_, false);
    }
    bool provisioning = false;
    for (const auto& [t, s] : response.statuses()) {
        if (s == Provisioning) {
            l.log(kInfo, "Type {} get entitlement response is provisioning", ::toString(static_cast<_EntitlementType>(t)));
            provisioning = true;
        }
    }
    if (provisioning) startShorterTimer_sync();
    else stopShorterTimer_sync();
}

void CarrierEntitlementsController::handleSetEntitlementResponse_sync(EventCause cause,
                                                                      std::shared_ptr<const SetEntitlementResults> r) {
    const auto l = log();
    l.log(kInfo, "{}", kSeparator);
    l.log(kInfo, "Received set entitlement response, processing it");
    l.log(kInfo, "{}", kSeparator);
    bool provisioning = false;
    if (r && r->hasStatus && r->status == STATUS_SUCCESS) {
        for (const auto& [t, s] : r->statuses) {
            if (t < 0 || t > 13) continue;
            const auto name = ::toString(static_cast<_EntitlementType>(t));
            if (s == Requested) {
                l.log(kInfo, "No response in set entitlement for type: {}, assuming forbidden", name);
                results_.setStatus(t, Forbidden);
            } else if (s == Forbidden || s == Allowed || s == Provisioning || s == Incompatible) {
                if (s == Provisioning) {
                    l.log(kInfo, "Type {} set entitlement response is provisioning", name);
                    provisioning = true;
                }
                l.log(kInfo, "Updating Entitlement response for type: {} to {}", name, toString(s));
                results_.setStatus(t, s);
            }
        }
        copyResultsToLocked_sync();
    }
    (isCellularController() ? event::entitlements::set_entitlement_result : event::entitlements::set_entitlement_result_dv)
        .fire(cause, r);
    saveCachedEntitlements_sync();
    sendEntitlementChangedEvents_sync(results_, false);
    if (provisioning) startShorterTimer_sync();
    else stopShorterTimer_sync();
}

void CarrierEntitlementsController::fireResult_sync(const std::string& kind, EventCause cause, const void* payload) {
    using namespace event::entitlements;
    const bool cell = isCellularController();
    if (kind == "get_provisioning_update") {
        auto& p = *static_cast<const std::shared_ptr<const GetProvisioningResults>*>(payload);
        (cell ? get_provisioning_update : get_provisioning_update_dv).fire(cause, p);
    } else if (kind == "set_drumvel_provisioning_update") {
        auto& p = *static_cast<const std::shared_ptr<const SetProvisioningResults>*>(payload);
        (cell ? set_drumvel_provisioning_update : set_drumvel_provisioning_update_dv).fire(cause, p);
    } else if (kind == "registered_location_status_update") {
        auto& p = *static_cast<const std::shared_ptr<const GetPSASResult>*>(payload);
        (cell ? registered_location_status_update : registered_location_status_update_dv).fire(cause, p);
    } else if (kind == "enable_push_notification_result") {
        auto& p = *static_cast<const PushNotificationResult*>(payload);
        (cell ? enable_push_notification_result : enable_push_notification_result_dv).fire(cause, p);
    } else if (kind == "disable_push_notification_result") {
        auto& p = *static_cast<const PushNotificationResult*>(payload);
        (cell ? disable_push_notification_result : disable_push_notification_result_dv).fire(cause, p);
    }
}

std::optional<Value> CarrierEntitlementsController::getEntitlements() {
    // A client's first request may come before the start-up on the queue has run.
    if (!started_.load() && !queue_->isCurrent()) queue_->sync([] {});
    EntitlementMask mask;
    EntitlementResults results;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mask = lockedSupported_;
        results = lockedResults_;
    }
    std::vector<kestros::plist::Entry> entries;
    bool load = false;
    for (int t : kReported) {
        if (!mask.test(t)) continue;
        EntitlementStatus s = results.getStatus(t);
        if (isUnknownish(s)) {
            s = getCachedEntitlementStatus(t);
            if (s == Unknown) load = true;
        }
        entries.emplace_back(*GetCarrierEntitlementNameById(t), Value(std::string(GetCarrierEntitlementResultString(s))));
    }
    if (load) postCacheLoad();
    queue_->async([self = shared_from_this()] {
        if (self->shouldUpdateResults_sync(kSelfInitiated)) self->updateEntitlements_sync(kSelfInitiated);
    });
    return Value::dictionary(std::move(entries));
}

FilledResults CarrierEntitlementsController::copyResults() {
    EntitlementMask mask;
    EntitlementResults results;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mask = lockedSupported_;
        results = lockedResults_;
    }
    return fillEntitlementsResults(results, mask);
}

std::optional<AuthenticationResponseData> CarrierEntitlementsController::copyAuthenticationResponseData() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockedAuthData_;
}

void CarrierEntitlementsController::handleDumpState_sync() {
    const auto l = log();
    l.log(kInfo, "Carrier Entitlements Controller:");
    l.log(kInfo, "Has driver: {}; has update timer: {}", primary_ != nullptr, updater_ != nullptr);
    if (primary_) primary_->dumpState();
    l.log(kInfo, "UpdatePushToken acknowledged: {}", pushTokenAcknowledged_);
    // Fourteen "0"/"1" characters, the highest type first.
    l.log(kInfo, "Supported Entitlements: {}", supported_.to_string());
    l.log(kInfo, "Results: ");
    for (int t = 0; t < 14; ++t) {
        if (!supported_.test(t) || results_.getStatus(t) == Unknown) continue;
        l.log(kInfo, " - {} = {}", ::toString(static_cast<_EntitlementType>(t)), toString(results_.getStatus(t)));
    }
}

void CarrierEntitlementsController::createUpdateTimer_sync() {
    bool needed = !isCellularController();
    for (int t = 0; t < 14 && !needed; ++t)
        if (t != 5 && t != 9 && supported_.test(t)) needed = true;
    if (!needed) {
        log().log(kInfo, "No supported entitlement requires periodic update; will not use an update timer");
        stopUpdateTimer_sync();
        return;
    }
    std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
    updater_ = TimedUpdater::create(queue_, "CarrierEntitlementsController", [weak] {
        if (auto self = weak.lock()) self->handleUpdateTimerExpired_sync();
    });
    const int64_t period = getEntitlementsUpdatePeriod(context(), kDataDomain);
    log().log(kInfo, "Setting update period to {} minutes", period);
    updater_->setPeriodMinutes(period);
    updater_->setWakeDevice(true);
}

void CarrierEntitlementsController::stopUpdateTimer_sync() {
    if (!updater_) return;
    log().log(kInfo, "Stopping update timer");
    updater_->cancel();
    updater_.reset();
}

void CarrierEntitlementsController::handleUpdateTimerExpired_sync() {
    log().log(kInfo, "Entitlements Timer expired, updating entitlements");
    if (primary_) primary_->resetFailures();
    invalidateEntitlementsState_sync(kUpdateTimerExpired);
    updateEntitlements_sync(kUpdateTimerExpired);
    (isCellularController() ? event::entitlements::refreshEntitlementCache : event::entitlements::refreshEntitlementCache_dv)
        .fire();
}

void CarrierEntitlementsController::startShorterTimer_sync() {
    auto period = getProvisioningRecheckPeriod(context(), kDataDomain);
    if (!period) {
        log().log(kInfo, "Not setting a shorter timer as there is no configuration for that in the carrier settings");
        return;
    }
    if (shorterCount_ == 5) {
        log().log(kInfo, "Short scheduled checks have hit the allowed max: {}", shorterCount_);
        return;
    }
    ++shorterCount_;
    log().log(kInfo, "Starting a shorter timer for {} minutes to check for entitlements, current count: {}", *period,
              shorterCount_);
    std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
    shorterTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "Shorter Entitlements Check Timer", fku::TimeType::kMonotonic, std::chrono::minutes(*period), queue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->log().log(kInfo, "Shorter Entitlements Check Timer has fired");
            self->updateEntitlements_sync(kProvisioningTimerExpired);
        });
}

void CarrierEntitlementsController::stopShorterTimer_sync() {
    log().log(kInfo, "Stopping shorter timer");
    shorterCount_ = 0;
    shorterTimer_.reset();
}

void CarrierEntitlementsController::handleWifiAvailable_sync(bool available) {
    if (available == wifiAvailable_) return;
    log().log(kInfo, "Wifi availability is changing from {} to {}", wifiAvailable_, available);
    wifiAvailable_ = available;
    forEachDriver_sync([available](HttpCommandDriver& d) { d.wifiAvailabilityChanged(available); });
    if (canUseInternetForEntitlements(context(), kCarrierDomain) && available) handleDataAttached_sync();
}

void CarrierEntitlementsController::handleDataAttached_sync() {
    if (supported_.any() && ((updater_ && updater_->checkPersistence_sync()) || shouldUpdateResults_sync(kSelfInitiated))) {
        updateEntitlements_sync(kSelfInitiated);
        return;
    }
    if (supported_.test(kEntitlementTypeUpdatePushToken) && !pushTokenAcknowledged_) sendPushTokenIfNeeded_sync();
}

void CarrierEntitlementsController::sendPushTokenIfNeeded_sync() {
    if (!supported_.test(kEntitlementTypeUpdatePushToken) || !pushListener_ || pushTokenAcknowledged_) return;
    const std::string token = pushListener_->currentPushToken();
    if (!token.empty()) updatePushToken_sync(token);
}

void CarrierEntitlementsController::updatePushToken_sync(const std::string& token) {
    if (!supported_.test(kEntitlementTypeUpdatePushToken)) {
        log().log(kInfo, "UpdatePushToken is not supported");
        return;
    }
    pushTokenAcknowledged_ = false;
    if (primary_) primary_->updatePushToken(token);
}

void CarrierEntitlementsController::handleUpdatePushTokenResult_sync(bool success) {
    log().log(kInfo, "Setting update push token acknowledged: {}", success);
    pushTokenAcknowledged_ = success;
}

}  // namespace entitlements
