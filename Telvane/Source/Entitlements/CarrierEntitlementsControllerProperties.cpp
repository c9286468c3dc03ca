#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsControllerInternal.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/qpc/Api.h"

namespace entitlements {

namespace {

using fku::level::kInfo;
using controller::kCarrierDomain;
using controller::kSignatureCacheKey;

}  // namespace

void CarrierEntitlementsController::radioSimModeDelivered(const kestros::qpc::qpc_object_t& value) {
    namespace q = kestros::qpc;
    const bool isInt = q::qpc_get_type(value) == q::QPC_TYPE_INT64;
    const int64_t mode = isInt ? q::qpc_int64_get_value(value) : -1;
    queue_->async([self = shared_from_this(), isInt, mode] {
        if (!isInt || mode < 0 || mode > 2) {
            // Null before anyone published, or a value from a misbehaving publisher.
            self->log().log(kInfo, "Dropping radio SIM mode delivery that is not 0, 1 or 2");
            return;
        }
        if (mode == self->radioSimMode_) return;
        self->radioSimMode_ = static_cast<int>(mode);
        static constexpr const char* kNames[] = {"kUnknown", "kModeOne", "kModeTwo"};
        self->log().log(kInfo, "SIM mode update to: {}", kNames[mode]);
        self->forEachDriver_sync([&](HttpCommandDriver& d) { d.radioSimModeChanged(self->radioSimMode_); });
    });
}

void CarrierEntitlementsController::simsDelivered(const kestros::qpc::qpc_object_t& value) {
    SimListRead read = readSimList(value);
    queue_->async([self = shared_from_this(), read = std::move(read)] {
        if (!read.cards) {
            self->log().log(kInfo, "Dropping SIM list delivery: {}", read.problem);
            return;
        }
        self->simCards_ = *read.cards;
        for (const auto& c : self->simCards_)
            self->log().log(kInfo, "SIM {}: {}, IMSI {}, ICCID {}", c.slot,
                            subscriber::getSimStateName(static_cast<subscriber::SimState>(c.state)),
                            maskIdentifier(c.imsi), maskIdentifier(c.iccid));
        self->handleSimsChanged_sync();
    });
}

void CarrierEntitlementsController::handleSimsChanged_sync() {
    forEachDriver_sync([&](HttpCommandDriver& d) { d.simStateChanged(toSimRecords(simCards_)); });
}

void CarrierEntitlementsController::deviceImeiDelivered(const kestros::qpc::qpc_object_t& value) {
    ImeiRead read = readDeviceImei(value);
    queue_->async([self = shared_from_this(), read = std::move(read)] {
        std::optional<std::string> next;
        switch (read.kind) {
            case ImeiRead::kMalformed:
                self->log().log(kInfo, "Dropping device IMEI delivery that is not 14 to 16 digits");
                return;
            case ImeiRead::kAbsent: break;
            case ImeiRead::kPresent: next = read.imei; break;
        }
        if (next == self->deviceImei_) return;
        self->log().log(kInfo, "Device IMEI is now {}", next ? maskIdentifier(*next) : std::string("absent"));
        self->deviceImei_ = std::move(next);
        // The cellular unique id is the IMEI; drivers learn it now rather than at the next reset.
        if (self->isCellularController()) self->loadUniqueIds_sync();
    });
}

void CarrierEntitlementsController::activeSubscriptionDelivered(int64_t sid) {
    queue_->async([self = shared_from_this(), sid] {
        // The sink delivers the current value when it binds (0 while nobody published one) and
        // may repeat it; only a move from one subscription to another is a SIM swap, so the
        // caches kept for restarts survive start-up and repeats.
        if (sid <= 0) return;
        const bool changed = self->activeSid_ && *self->activeSid_ != sid;
        self->activeSid_ = sid;
        if (changed) self->reset_sync(false, kSIMCardSwapped);
    });
}

namespace {
// Update (1), carrier change (2), initial set-up (3), override switch (4) and values outside the
// kinds act; unknown (-1), no change (0) and set-up error (5) do not.
bool bundleChangeActs(int change) { return !(change == -1 || change == 0 || change == 5); }

const char* bundleChangeName(int change) {
    switch (change) {
        case -1: return "kBundleChangeTypeUnknown";
        case 0: return "kBundleChangeTypeNoChange";
        case 1: return "kBundleChangeTypeUpdate";
        case 2: return "kBundleChangeTypeCarrierChange";
        case 3: return "kBundleChangeTypeInitialSetUp";
        case 4: return "kBundleChangeTypeOverrideSwitch";
        case 5: return "kBundleChangeTypeSetupError";
    }
    return "Unknown bundle change type";
}
}  // namespace

void CarrierEntitlementsController::carrierBundleChanged(int change) {
    queue_->async([self = shared_from_this(), change] {
        // The relay variant's bundle follows the phone's carrier: only a carrier change counts.
        const bool acts = self->isCellularController() ? bundleChangeActs(change) : change == 2;
        if (acts) self->handleCarrierBundleChange();
    });
}

void CarrierEntitlementsController::handleSecondaryCarrierBundleSetup_sync(int change) {
    if (bundleChangeActs(change)) {
        log().log(kInfo, "Resetting secondary command driver due to bundle change: {}", bundleChangeName(change));
        resetSecondary_sync(kBundleChangeTriggered);
    } else {
        log().log(kInfo, "Secondary command driver does not need reset; bundle change was: {}", bundleChangeName(change));
    }
}

void CarrierEntitlementsController::resetSecondary_sync(CheckEntitlementsReason reason) {
    if (!secondary_) {
        log().log(kInfo, "Instantiating Secondary Entitlements Command Driver");
        secondary_ = createDriver_sync(2);
        if (!secondary_) {
            log().log(kInfo, "Reset Secondary called but no driver was created because bundle doesn't support one");
            return;
        }
        if (!uniqueId_.empty()) secondary_->setUniqueIds(uniqueId_, realUniqueId_);
    } else {
        log().log(kInfo, "Reset Secondary called (driver exists=true)");
    }
    secondary_->reset(reason);
}

void CarrierEntitlementsController::handleCarrierBundleChange() {
    log().log(kInfo, "Clearing PNR signature in keychain due to carrier bundle change");
    clearKeychainCache(cacheKey(kSignatureCacheKey));
    reset_sync(true, kBundleChangeTriggered);
    if (canUseInternetForEntitlements(context(), kCarrierDomain) && wifiAvailable_) handleDataAttached_sync();
}

void CarrierEntitlementsController::refreshForBundleChange() {
    queue_->async([self = shared_from_this()] {
        self->queue_->async([self] { self->handleCarrierBundleChange(); });
    });
}

void CarrierEntitlementsController::handleDataServiceConfigRefreshed_sync() {
    log().log(fku::level::kDebug, "Carrier Entitlements Controller: handleDataServiceConfigRefreshed_sync");
    forEachDriver_sync([](HttpCommandDriver& d) { d.dataSupportChanged(); });
}

void CarrierEntitlementsController::notifyDataServiceConfigRefreshed() {
    queue_->async([self = shared_from_this()] {
        self->forEachDriver_sync([](HttpCommandDriver& d) { d.dataSupportChanged(); });
    });
}

void CarrierEntitlementsController::notifyCellularDataEnabled(int state) {
    if (state != 1) return;
    queue_->async([self = shared_from_this()] {
        self->log().log(kInfo, "Cellular data enabled, treating like a data attachment");
        self->handleDataAttached_sync();
        self->forEachDriver_sync([](HttpCommandDriver& d) { d.dataAttached(); });
    });
}

void CarrierEntitlementsController::wifiAvailabilityChanged(bool available) {
    queue_->async([self = shared_from_this(), available] { self->handleWifiAvailable_sync(available); });
}

}  // namespace entitlements
