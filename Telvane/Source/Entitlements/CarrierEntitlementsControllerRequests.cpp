#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include <charconv>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsControllerInternal.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/device/MachineId.h"
#include "kestros/security/Encoding.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using fku::level::kWarning;
using controller::kCarrierDomain;
using controller::kDataDomain;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Operations and client requests

void CarrierEntitlementsController::setEntitlement(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] {
        auto results = std::make_shared<SetEntitlementResults>();
        EntitlementMask request = mask;
        if (self->primary_) {
            for (int t = 0; t < 14; ++t) {
                if (!mask.test(t)) continue;
                const auto name = ::toString(static_cast<_EntitlementType>(t));
                if (!self->supported_.test(t)) {
                    // Sent all the same: the server answers for what it does not grant.
                    self->log().log(kInfo, "{} entitlement is not supported", name);
                } else if (t != 6 && t != 7) {
                    self->log().log(kInfo, "Ignoring {} entitlement for 'set entitlement'", name);
                    results->statuses[t] = self->results_.getStatus(t);
                    request.reset(t);
                }
            }
            if (request.any()) self->primary_->setEntitlements(request);
        } else {
            self->log().log(kError, "no driver");
            for (int t = 0; t < 14; ++t)
                if (mask.test(t)) results->statuses[t] = self->results_.getStatus(t);
        }
        if (!results->statuses.empty())
            (self->isCellularController() ? event::entitlements::set_entitlement_result
                                          : event::entitlements::set_entitlement_result_dv)
                .fire(RequestCanceled, results);
    });
}

void CarrierEntitlementsController::getProvisioning(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] {
        auto results = std::make_shared<GetProvisioningResults>();
        EntitlementMask request = mask;
        for (int t = 0; t < 14; ++t) {
            if (!mask.test(t) || (self->primary_ && t == 8)) continue;
            if (self->primary_)
                self->log().log(kInfo, "Ignoring {} entitlement for 'get provisioning'", ::toString(static_cast<_EntitlementType>(t)));
            results->data[t] = {};
            request.reset(t);
        }
        if (!self->primary_) self->log().log(kError, "no driver");
        else if (request.any()) self->primary_->getProvisioning(request);
        if (!results->data.empty()) {
            std::shared_ptr<const GetProvisioningResults> r = results;
            self->fireResult_sync("get_provisioning_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::setProvisioning(SetProvisioningRequest request) {
    queue_->async([self = shared_from_this(), request = std::move(request)]() mutable {
        auto results = std::make_shared<SetProvisioningResults>();
        for (auto it = request.begin(); it != request.end();) {
            if (self->primary_ && it->first == 8) {
                ++it;
                continue;
            }
            if (self->primary_)
                self->log().log(kInfo, "Ignoring {} entitlement for 'set provisioning'",
                                ::toString(static_cast<_EntitlementType>(it->first)));
            results->data[it->first] = {};
            it = request.erase(it);
        }
        if (!self->primary_) self->log().log(kError, "no driver");
        else if (!request.empty()) self->primary_->setProvisioning(request);
        if (!results->data.empty()) {
            std::shared_ptr<const SetProvisioningResults> r = results;
            self->fireResult_sync("set_drumvel_provisioning_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::getRegisteredLocationStatus(AccountStatusRequestInfo request, EntitlementMask mask) {
    // The account's names identify the subscriber: logged masked.
    log().log(kInfo, "getRegisteredLocationStatus: {{displayName: {}, sipUserName: {}}}, {}", maskIdentifier(request.displayName),
              maskIdentifier(request.sipUserName), ::toString(mask));
    queue_->async([self = shared_from_this(), request, mask] {
        if (self->primary_) {
            self->primary_->getRegisteredLocationStatus(request, mask);
        } else {
            std::shared_ptr<const GetPSASResult> r = std::make_shared<GetPSASResult>();
            self->fireResult_sync("registered_location_status_update", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::enablePushNotification(std::vector<PushNotificationEntry> request) {
    queue_->async([self = shared_from_this(), request] {
        if (self->primary_) {
            self->primary_->enablePushNotification(request);
        } else {
            PushNotificationResult r;
            r.requests = request;
            self->fireResult_sync("enable_push_notification_result", RequestCanceled, &r);
        }
    });
}

void CarrierEntitlementsController::querySubscriptionAndUsageStatus(int64_t types) {
    queue_->async([self = shared_from_this(), types] {
        if (types == 0 || self->supported_.test(kEntitlementTypeSubscriptionAndUsageStatus)) {
            // The second SIM's account when the radio runs on it.
            const auto& driver = self->radioSimMode_ == 2 && self->secondary_ ? self->secondary_ : self->primary_;
            if (driver) {
                self->log().log(kInfo, "Querying subscription, usage status");
                driver->getSubscriptionAndUsageStatus(types & 1, types & 2, false);
            }
        } else {
            self->log().log(kInfo, "Subscription and usage status query is not supported");
            self->sendClientEvent(kFNKEventCarrierAccountInfoAvailable,
                                  Value::dictionary({{"kAccountInfoKeyInformationStatus",
                                                      Value(std::string("kAccountInfoKeyInformationStatusNotSupported"))}}));
        }
    });
}

void CarrierEntitlementsController::handleAccountInfo_sync(const AccountInfoResult& record, bool success) {
    // Without a SIM model (none on this device) the record belongs to no subscription and is
    // dropped; whoever waits for it still hears how the query went.
    (void)record;
    if (accountInfoCallbacks_.empty()) return;
    log().log(kInfo, "callbacks size {}", accountInfoCallbacks_.size());
    auto callbacks = std::move(accountInfoCallbacks_);
    accountInfoCallbacks_.clear();
    for (auto& [queue, callback] : callbacks)
        queue->async([callback = std::move(callback), info = accountInfo_, success] { callback(info, success); });
}

void CarrierEntitlementsController::copyAccountInformationWhenAvailable(kestros::dispatch::QueuePtr queue,
                                                                        AccountInfoCallback callback) {
    if (!queue || !callback) return;
    queue_->async([self = shared_from_this(), queue = std::move(queue), callback = std::move(callback)]() mutable {
        self->accountInfoCallbacks_.emplace_back(std::move(queue), std::move(callback));
    });
}

void CarrierEntitlementsController::updatePushToken(std::string token) {
    queue_->async([self = shared_from_this(), token] { self->updatePushToken_sync(token); });
}

void CarrierEntitlementsController::handleVisualVoicemailNotifications(std::map<int, std::string> notifications,
                                                                       std::string value) {
    // Each entry is a kind with its timestamp (whole seconds since 1970, as text); value is the
    // push's requires-entitlements flag, which the persistence does not need.
    (void)value;
    queue_->async([self = shared_from_this(), notifications = std::move(notifications)] {
        static constexpr const char* kNames[] = {"STATE", "MBOXUPDATE", "GREETINGCHANGED", "SERVERCHANGED"};
        for (const auto& [kind, stamp] : notifications) {
            if (kind < 0 || kind > 3) continue;
            const std::string name = kNames[kind];
            int64_t timestamp = 0;
            const char* end = stamp.data() + stamp.size();
            const auto parsed = std::from_chars(stamp.data(), end, timestamp);
            bool kept = false;
            if (stamp.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
                self->log().log(kWarning, "Visual voicemail notification {} has no usable timestamp", name);
            } else {
                NetworkNotification notification(name);
                kept = persistVVMNotification(notification, timestamp);
            }
            if (!kept) self->log().log(kWarning, "Failed to process VM notification {}", name);
        }
    });
}

void CarrierEntitlementsController::checkEntitlementsForPush(EntitlementMask mask) {
    queue_->async([self = shared_from_this(), mask] { self->checkEntitlements_sync(mask, kClientInitiated); });
}

void CarrierEntitlementsController::subscribeForPushNotificationIfNeeded(int type) {
    queue_->async([self = shared_from_this(), type] {
        if (self->pushListener_) self->pushListener_->subscribeForPushNotificationIfNeeded(type);
    });
}

void CarrierEntitlementsController::resetFailuresAndBackOff() {
    queue_->async([self = shared_from_this()] {
        if (self->primary_) self->primary_->resetFailuresAndBackOff();
    });
}

void CarrierEntitlementsController::queryEntitlementsForClient(Value names) {
    queue_->async([self = shared_from_this(), names] {
        if (self->allSupportedUnknown_sync()) self->updateEntitlements_sync(kClientInitiated);
        else self->checkEntitlementsByNames_sync(names);
    });
}

void CarrierEntitlementsController::refreshUserAuthToken(std::function<void(bool)> reply) {
    queue_->async([self = shared_from_this(), reply] {
        self->invalidateEntitlementsState_sync(kClientInitiated);
        bool sent = self->checkEntitlements_sync(self->supported_, kClientInitiated);
        sent = self->queryAuthOnlyEntitlement_sync() || sent;
        if (reply) reply(sent);
    });
}

std::optional<AccountInfoResult> CarrierEntitlementsController::copyAccountInformation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockedAccountInfo_;
}

std::pair<std::string, std::string> CarrierEntitlementsController::copyRegisteredPhoneNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {lockedPhoneNumber_, lockedSignature_};
}

void CarrierEntitlementsController::clearRegisteredPhoneNumber_sync() {
    phoneNumber_ = {};
    std::lock_guard<std::mutex> lock(mutex_);
    lockedPhoneNumber_.clear();
    lockedSignature_.clear();
}

std::string CarrierEntitlementsController::getEapIdentity() {
    auto driver = queue_->syncValue([this] { return primary_; });
    return driver ? driver->getEapIdentity() : std::string();
}

std::string CarrierEntitlementsController::appendMachineIdToNonce(const std::string& nonceHex) {
    auto decoded = kestros::security::hexDecode(nonceHex);
    if (!decoded || decoded->empty()) {
        log().log(kError, "Dropping phone number registration nonce that is {}", nonceHex.empty() ? "empty" : "not hexadecimal");
        return nonceHex;
    }
    std::vector<uint8_t> bytes = std::move(*decoded);
    bool appended = false;
    if (!isProtocolVersion3OrLater(context(), kDataDomain)) {
        log().log(kInfo, "Entitlements protocol does not support Machine ID in PNR");
    } else if (const auto machineId = kestros::device::copyMachineId(); machineId.empty()) {
        log().log(kInfo, "Failed to retrieve Machine ID");
    } else {
        bytes.insert(bytes.end(), machineId.begin(), machineId.end());
        appended = true;
    }
    queue_->async([self = shared_from_this(), bytes] { self->requestPhoneNumber_sync(bytes); });
    const std::string result = kestros::security::hexEncode(bytes);
    // The nonce is the carrier's, the tail the device's identifier: neither goes out in clear.
    if (appended) log().log(kInfo, "Appended Machine ID to nonce: original {}, final {}", maskIdentifier(nonceHex), maskIdentifier(result));
    return result;
}

void CarrierEntitlementsController::requestPhoneNumber_sync(const std::vector<uint8_t>& nonce) {
    if (!primary_) {
        log().log(kError, "Invalid driver");
        return;
    }
    if (!supported_.test(kEntitlementTypePhoneNumber)) {
        log().log(kInfo, "Carrier does not support Phone Number entitlement");
        return;
    }
    log().log(kInfo, "Sending Phone Number entitlement request to driver");
    clearRegisteredPhoneNumber_sync();
    primary_->getPhoneNumber(kestros::security::base64Encode(nonce));
}

std::string appendMachineIdToNonce(const std::shared_ptr<CarrierEntitlementsController>& controller,
                                   const std::string& nonceHex) {
    return controller ? controller->appendMachineIdToNonce(nonceHex) : nonceHex;
}

uint64_t getCellularSupportedEntitlementBits() {
    return getSupportedEntitlementsMask(kDriverContextCell, kCarrierDomain).to_ullong();
}

std::string appendMachineIdToCellularNonce(const std::string& nonceHex) {
    return appendMachineIdToNonce(CarrierEntitlementsControllerCell::instance(), nonceHex);
}

}  // namespace entitlements
