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
        if (self->primary_) self->primary_->radioSimModeChanged(self->radioSimMode_);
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
    if (primary_) primary_->simStateChanged(toSimRecords(simCards_));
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

void CarrierEntitlementsController::carrierBundleChanged(int change) {
    queue_->async([self = shared_from_this(), change] {
        // 1 update, 2 carrier change, 3 initial set-up, 6 override switch act; 0 unknown,
        // 4 no change and 5 set-up error do not.
        const bool acts = self->isCellularController() ? !(change == 0 || change == 4 || change == 5) : change == 2;
        if (acts) self->handleCarrierBundleChange();
    });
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

void CarrierEntitlementsController::notifyDataServiceConfigRefreshed() {
    queue_->async([self = shared_from_this()] {
        if (self->primary_) self->primary_->dataSupportChanged();
    });
}

void CarrierEntitlementsController::notifyCellularDataEnabled(int state) {
    if (state != 1) return;
    queue_->async([self = shared_from_this()] {
        self->log().log(kInfo, "Cellular data enabled, treating like a data attachment");
        self->handleDataAttached_sync();
        if (self->primary_) self->primary_->dataAttached();
    });
}

void CarrierEntitlementsController::wifiAvailabilityChanged(bool available) {
    queue_->async([self = shared_from_this(), available] { self->handleWifiAvailable_sync(available); });
}

}  // namespace entitlements
