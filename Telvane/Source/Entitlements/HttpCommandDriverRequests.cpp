#include "Telvane/Source/Entitlements/HttpCommandDriver.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "kestros/security/Encoding.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;

}  // namespace

// ---- request operations ----

void HttpCommandDriver::queryEntitlements_sync(EntitlementMask mask) {
    if (mask.none()) {
        log().log(kInfo, "No entitlements to query");
        return;
    }
    log().log(kInfo, "queryEntitlements_sync with {}", ::toString(mask));
    Json names = namesToJson(entitlementNamesForMask(mask));
    if (requested_) names = requested_->removeQueriedNames(names, "getEntitlement", "entitlement-names");
    if (!pending_->addNames(names, "getEntitlement", "entitlement-names") && !pending_->hasRequest("authenticate"))
        pending_->addAuthOnly(mask);
}

void HttpCommandDriver::queryEntitlements(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        d.queryEntitlements_sync(mask);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setEntitlements(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        if (mask.none()) {
            d.log().log(kInfo, "No entitlements to query");
            return;
        }
        Json names = namesToJson(entitlementNamesForMask(mask));
        if (d.requested_) names = d.requested_->removeQueriedNames(names, "setEntitlement", "entitlement-names");
        d.pending_->addNames(names, "setEntitlement", "entitlement-names");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getProvisioning(EntitlementMask mask) {
    post([mask](HttpCommandDriver& d) {
        if (mask.none()) {
            d.log().log(kInfo, "No entitlements to get provisioning");
            return;
        }
        Json names = namesToJson(entitlementNamesForMask(mask));
        if (d.requested_) names = d.requested_->removeQueriedNames(names, "getProvisioning", "provisioning-names");
        d.pending_->addNames(names, "getProvisioning", "provisioning-names");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setProvisioning(SetProvisioningRequest request) {
    post([request = std::move(request)](HttpCommandDriver& d) {
        if (request.empty()) {
            d.log().log(kError, "Set provisioning request has no entries");
            return;
        }
        Json elements = provisioningElementsFromMap(request);
        if (d.requested_) elements = d.requested_->removeQueriedProvisioningElements(elements);
        d.pending_->addProvisioningElements(elements);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getRegisteredLocationStatus(AccountStatusRequestInfo info, EntitlementMask mask) {
    post([info = std::move(info), mask](HttpCommandDriver& d) {
        d.log().log(kInfo, "getRegisteredLocationStatus with {}", ::toString(mask));
        const std::string version = getEntitlementsProtocolVersion(d.context_, d.domain());
        const bool valid = !info.sipUserName.empty() && (version == "1" || !info.displayName.empty());
        if (!valid) {
            d.log().log(kError, "Get registration location status is not valid");
            return;
        }
        Json content = accountStatusParameters(info, version == "1" ? d.uniqueId_ : std::string());
        std::optional<Json> left = content;
        if (d.requested_) left = d.requested_->removeQueriedContent(content, "getPhoneServicesAccountStatus");
        if (left) d.pending_->addContentRequest(*left, "getPhoneServicesAccountStatus");
        if (mask.any()) d.queryEntitlements_sync(mask);
        d.issuePendingTransactions_sync();
    });
}

static bool validPushList(const std::vector<PushNotificationEntry>& entries) {
    if (entries.empty()) return false;
    for (const auto& e : entries)
        if (e.type == -1 || !e.token) return false;
    return true;
}

static std::string pushTypes(const std::vector<PushNotificationEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += std::string(text.empty() ? "" : ", ") + toString(static_cast<_EntitlementType>(e.type));
    return text;
}

void HttpCommandDriver::enablePushNotification(std::vector<PushNotificationEntry> entries) {
    post([entries = std::move(entries)](HttpCommandDriver& d) {
        if (!validPushList(entries)) {
            d.log().log(kError, "Enable push notificaiton request is not valid");
            return;
        }
        d.log().log(kInfo, "Adding enable push notification with {}", pushTypes(entries));
        Json list = enableNotificationsFromList(entries);
        if (d.requested_) list = d.requested_->removeQueriedNotifications(list, "enablePushNotification");
        d.pending_->addEnablePushNotification(list);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::disablePushNotification(std::vector<PushNotificationEntry> entries) {
    post([entries = std::move(entries)](HttpCommandDriver& d) {
        if (!validPushList(entries)) {
            d.log().log(kError, "Disable push notificaiton request is not valid");
            return;
        }
        d.log().log(kInfo, "Adding disable push notification with {}", pushTypes(entries));
        Json list = disableNotificationsFromList(entries);
        if (d.requested_) list = d.requested_->removeQueriedNotifications(list, "disablePushNotification");
        d.pending_->addDisablePushNotification(list);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getPhoneNumber(std::string nonce) {
    post([nonce = std::move(nonce)](HttpCommandDriver& d) {
        if (nonce.empty()) {
            d.log().log(kError, "Ignoring getPhoneNumber request because empty nonce was given");
            return;
        }
        std::optional<Json> content = phoneNumberParameters(nonce);
        if (d.requested_) content = d.requested_->removeQueriedContent(*content, "getPhoneNumber");
        if (content) d.pending_->addContentRequest(*content, "getPhoneNumber");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getSubscriptionAndUsageStatus(bool subscription, bool usage, bool forced) {
    post([=](HttpCommandDriver& d) {
        d.pending_->addSubscriptionAndUsage(subscription, usage);
        if (forced) d.pending_->setForcedFlag(true);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::getVVMAccountStatus(std::set<int> kinds) {
    post([kinds = std::move(kinds)](HttpCommandDriver& d) {
        d.pending_->addVVMCommands(kinds);
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::updatePushToken(std::string token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        if (token.empty()) {
            d.log().log(kError, "empty token");
            return;
        }
        std::optional<Json> content = pushTokenParameters(token);
        if (d.requested_) content = d.requested_->removeQueriedContent(*content, "updatePushToken");
        if (content) d.pending_->addContentRequest(*content, "updatePushToken");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::resetFailures() { post([](HttpCommandDriver& d) { d.clearFailureCounts(); }); }

void HttpCommandDriver::setServiceToken(std::string token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        d.waitForServiceToken_ = false;
        if (token == d.serviceToken_) {
            d.log().log(kInfo, "service token update ignored - no change");
            return;
        }
        d.log().log(kInfo, "Service token changes (length {} to {})", d.serviceToken_.size(), token.size());
        d.serviceToken_ = token;
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setSubscriberId(std::string id) {
    post([id = std::move(id)](HttpCommandDriver& d) {
        d.waitForSubscriberId_ = false;
        if (id == d.subscriberId_) {
            d.log().log(kInfo, "Subscriber ID update ignored - no change");
            return;
        }
        d.log().log(kInfo, "Changing Subscriber ID from {} to {}", maskIdentifier(d.subscriberId_), maskIdentifier(id));
        d.subscriberId_ = id;
    });
}

void HttpCommandDriver::setUniqueIds(std::string uniqueId, std::string deviceAccountId) {
    post([uniqueId = std::move(uniqueId), deviceAccountId = std::move(deviceAccountId)](HttpCommandDriver& d) {
        d.log().log(kDebug, "Setting wait for Unique ID from {} to false", d.waitForUniqueId_);
        d.waitForUniqueId_ = false;
        if (uniqueId == d.uniqueId_ && deviceAccountId == d.deviceAccountId_) {
            d.log().log(kInfo, "Unique ID update ignored - no change");
        } else {
            d.log().log(kInfo, "Changing Unique ID from {} to {}, deviceAccountId from {} to {}",
                        maskIdentifier(d.uniqueId_), maskIdentifier(uniqueId), maskIdentifier(d.deviceAccountId_),
                        maskIdentifier(deviceAccountId));
            d.uniqueId_ = uniqueId;
            d.deviceAccountId_ = deviceAccountId;
        }
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setAuthToken(std::vector<uint8_t> token) {
    post([token = std::move(token)](HttpCommandDriver& d) {
        if (d.waitForAuthToken_) d.log().log(kDebug, "Setting wait for token:{}", false);
        d.waitForAuthToken_ = false;
        d.log().log(kDebug, "Received authentication token of {} bytes", token.size());
        d.authToken_ = kestros::security::base64Encode(token);
        if (d.authToken_.empty() && !token.empty()) d.log().log(kError, "Failed to convert token to base 64");
        d.issuePendingTransactions_sync();
    });
}

void HttpCommandDriver::setWaitForAuthToken(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForAuthToken_ != wait) d.log().log(kDebug, "Setting wait for token:{}", wait);
        d.waitForAuthToken_ = wait;
    });
}
void HttpCommandDriver::setWaitForServiceToken(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForServiceToken_ != wait) d.log().log(kDebug, "Setting wait for service token:{}", wait);
        d.waitForServiceToken_ = wait;
    });
}
void HttpCommandDriver::setWaitForSubscriberId(bool wait) {
    post([wait](HttpCommandDriver& d) {
        if (d.waitForSubscriberId_ != wait)
            d.log().log(kDebug, "Setting wait for Subscriber ID from {} to {}", d.waitForSubscriberId_, wait);
        d.waitForSubscriberId_ = wait;
    });
}

}  // namespace entitlements
