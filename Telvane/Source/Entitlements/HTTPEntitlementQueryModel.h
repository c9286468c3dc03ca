#pragma once
// The requests of one entitlement transaction, one per action, and the JSON body made of them;
// and the parser of the server's answer into an EntitlementQueryResponse. Used only on the
// owning driver's queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Entitlements/SubscriberTransactionElement.h"
#include "kestros/fku/StaticLogger.h"

namespace entitlements {

using Json = nlohmann::ordered_json;

struct ProvisioningElement {
    int state = 0;
    std::optional<std::string> csr, sipRegUri, apn, sipUserName, sipPassword, imsi, publicId, pcscfAddress;
};
using SetProvisioningRequest = std::map<int, ProvisioningElement>;
struct AccountStatusRequestInfo {
    std::string displayName;
    std::string sipUserName;
};

Json provisioningElementsFromMap(const SetProvisioningRequest& request);
Json accountStatusParameters(const AccountStatusRequestInfo& info, const std::string& uniqueId);
Json enableNotificationsFromList(const std::vector<PushNotificationEntry>& entries);
Json disableNotificationsFromList(const std::vector<PushNotificationEntry>& entries);
Json phoneNumberParameters(const std::string& nonce);
Json pushTokenParameters(const std::string& token);
Json usageTypes();
Json subscriptionTypes();
Json namesToJson(const std::vector<std::string>& names);

class HTTPEntitlementQueryModel {
public:
    // logPrefix: "ent." or "dvent."; suffix ".1", ".2" or "".
    HTTPEntitlementQueryModel(std::string logPrefix, std::string suffix);

    // The ICCID for the optional test object in front of the body, when the carrier asks for
    // it; nothing on this device without a SIM model.
    using IccidSource = std::function<std::optional<std::string>()>;
    void setTestIccidSource(IccidSource source) { iccidSource_ = std::move(source); }
    // Fires with the request's service token when an authentication answer says 6006.
    void setServiceTokenExpiredHandler(std::function<void(const std::string&)> handler) {
        tokenExpired_ = std::move(handler);
    }

    // ---- request list ----
    void addRequest(const std::string& action, const std::shared_ptr<SubscriberTransactionElement>& element);
    std::shared_ptr<SubscriberTransactionElement> getRequest(const std::string& action) const;
    void removeRequest(const std::string& action);
    bool hasRequest(const std::string& action) const { return getRequest(action) != nullptr; }
    bool hasRequests() const { return !requests_.empty(); }
    std::vector<std::string> actions() const;
    std::optional<Json> getGetEntitlementNames() const;
    std::optional<Json> getSetEntitlementNames() const;
    void setForcedFlag(bool forced) { forced_ = forced; }
    bool getForcedFlag() const { return forced_; }
    void stampSendTime();
    void stampResponseTime();
    int32_t getTransactionTime() const { return static_cast<int32_t>(responseTime_ - sendTime_); }
    int64_t transactionCounter() const { return counter_; }

    // ---- adders ----
    bool addNames(const Json& names, const std::string& action, const std::string& key);
    bool addProvisioningElements(const Json& elements);
    bool addContentRequest(const Json& content, const std::string& action);
    bool addSubscriptionAndUsage(bool subscription, bool usage);
    bool addVVMCommands(const std::set<int>& kinds);
    bool addVVMCommandNames(const Json& names);
    bool addEnablePushNotification(const Json& notifications) { return addNotifications(notifications, "enablePushNotification"); }
    bool addDisablePushNotification(const Json& notifications) { return addNotifications(notifications, "disablePushNotification"); }
    bool addAuthOnly(const EntitlementMask& mask);
    bool addGetAuthentication(int authType, const std::string& subscriberId, const std::string& uniqueId,
                              const std::string& deviceAccountId, const std::string& token,
                              const std::string& serviceToken);
    void removeGetAuthentication() { removeRequest("getAuthentication"); }
    bool addChallengeResponse(const std::string& payload);
    void removeChallengeResponse() { removeRequest("postChallenge"); }

    // ---- filters against this (in-flight) model ----
    Json removeQueriedNames(const Json& names, const std::string& action, const std::string& key) const;
    Json removeQueriedProvisioningElements(const Json& elements) const;
    Json removeQueriedNotifications(const Json& notifications, const std::string& action) const;
    std::optional<Json> removeQueriedContent(const Json& content, const std::string& action) const;

    void mergeFrom(const HTTPEntitlementQueryModel& other);
    std::vector<uint8_t> generateRequest() const;

    // ---- responses ----
    bool parseResponses_sync(const std::vector<uint8_t>& body, EntitlementQueryResponse& record) const;
    void dumpRequests() const;

    // The request list as text for logs (secrets dropped, identifiers masked).
    std::string describeRequests() const;

private:
    bool addNotifications(const Json& notifications, const std::string& action);
    std::shared_ptr<SubscriberTransactionElement> makeRequest(const std::string& action);
    std::shared_ptr<SubscriberTransactionElement> takeOrMake(const std::string& action);

    bool parseGetEntitlement(const Json& r, EntitlementQueryResponse& record) const;
    bool parseSetEntitlement(const Json& r, EntitlementQueryResponse& record) const;
    bool parseUpdatePushToken(const Json& r, EntitlementQueryResponse& record) const;
    bool parseGetPhoneNumber(const Json& r, EntitlementQueryResponse& record) const;
    bool parseGetProvisioning(const Json& r, EntitlementQueryResponse& record) const;
    bool parseSetProvisioning(const Json& r, EntitlementQueryResponse& record) const;
    bool parsePhoneServicesAccountStatus(const Json& r, EntitlementQueryResponse& record) const;
    bool parseAuthentication(const Json& r, const Json& request, EntitlementQueryResponse& record) const;
    bool parseVVMAccountStatus(const Json& r, EntitlementQueryResponse& record) const;
    bool parseSubscriptionAndUsage(const Json& r, EntitlementQueryResponse& record) const;
    void parsePushNotification(const Json& r, PushNotificationResult& section) const;
    bool readResponseStatus(const Json& r, int& code) const;
    // A response's status read into its section, emptied first; nullopt (logged) when unreadable.
    template <class T>
    std::optional<int> readSectionStatus(const Json& r, ResponseSection<T>& section) const;
    // The same for sections whose shared payload carries the status too: that payload, or null.
    template <class Results>
    std::shared_ptr<Results> readStatusPayload(const Json& r, ResponseSection<std::shared_ptr<Results>>& section) const;
    // Ends the parse of a response whose status is not success: the section keeps the status and
    // this payload, and the parse counts as done.
    template <class T>
    bool skipForStatus(ResponseSection<T>& section, T payload, const char* why) const;
    // The response's list under `key`; null (logged) when it is missing or not a list.
    const Json* responseList(const Json& r, const char* key) const;
    // Calls each(name, code) for the entries of a response list, up to the first that is not an
    // object or has no valid name.
    template <class Each>
    void forEachEntitlementEntry(const Json& list, const char* statusKey, const char* nameKey,
                                 const char* invalidName, Each&& each) const;
    int readEntitlementStatusCode(const Json& o, const char* key) const;
    std::optional<std::string> readEntitlementName(const Json& o, const char* key) const;
    EntitlementStatus toEntitlementStatus(const std::string& name, int type, int code) const;
    bool updateEntitlementResult(EntitlementQueryResponse& record, const std::string& name, int type, int code) const;

    fku::StaticLogger log() const;

    std::string tag_;
    int64_t counter_ = 0;
    std::map<int64_t, std::shared_ptr<SubscriberTransactionElement>> requests_;
    bool forced_ = false;
    int64_t sendTime_ = 0;
    int64_t responseTime_ = 0;
    IccidSource iccidSource_;
    std::function<void(const std::string&)> tokenExpired_;
};

}  // namespace entitlements
