#pragma once
// The command driver of a carrier entitlements controller: requests collect in a pending query,
// go out as one HTTP transaction at a time once the device can reach the server, and failed
// transactions are merged back and retried after a back-off of 80 s per counted failure (five
// counted failures end the queued work with RequestFailed). Results reach the controller
// through ICommandDriverClient. All state lives on the driver's serial queue; the public
// operations post there.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/fku/HttpRequest.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/fku/StaticLogger.h"

class LKSProximityMonitor;
class DataServiceInterface;
namespace kestros::fku {
class RestModule;
}

namespace entitlements {

struct SimRecord {
    int slot = 1;
    int state = 0;
    std::string imsi;
};

class ICommandDriverClient {
public:
    virtual ~ICommandDriverClient() = default;
    virtual void handleEntitlementQueryResult(const EntitlementResults& results) = 0;
    virtual void handleSetEntitlementResult(EventCause cause, std::shared_ptr<const SetEntitlementResults> r) = 0;
    virtual void handleGetProvisioningResult(EventCause cause, std::shared_ptr<const GetProvisioningResults> r) = 0;
    virtual void handleSetProvisioningResult(EventCause cause, std::shared_ptr<const SetProvisioningResults> r) = 0;
    virtual void handleRegisteredLocationStatusResult(EventCause cause, std::shared_ptr<const GetPSASResult> r) = 0;
    virtual void handleEnablePushNotificationResult(EventCause cause, const EnablePushNotificationResult& r) = 0;
    virtual void handleDisablePushNotificationResult(EventCause cause, const DisablePushNotificationResult& r) = 0;
    virtual void handlePhoneNumberResult(const PhoneNumberResult& r) = 0;
    virtual void handleAuthenticationTokens(std::optional<std::vector<uint8_t>> token,
                                            std::optional<std::vector<uint8_t>> appToken,
                                            std::optional<AuthenticationResponseData> data) = 0;
    virtual void handleUsageStatusResult(const AccountInfoResult& r, bool success) = 0;
    virtual void handleUpdatePushTokenResult(bool success) = 0;
    virtual void handleVVMAccountStatusResult(const std::map<int, std::string>& r) = 0;
};

// The seam to the HTTP facility, so that transaction tests can answer without a network.
class EntitlementTransport {
public:
    struct Request {
        std::string url;
        fku::Http::HeaderMap headers;
        std::vector<uint8_t> body;
        std::string bindInterface;
        std::string serviceType;
        int timeoutSeconds = 0;
    };
    using Completion = std::function<void(std::shared_ptr<fku::Http::HttpResponse>)>;
    virtual ~EntitlementTransport() = default;
    // The completion runs once on the queue, unless the returned handle is dropped first.
    // Nothing when the request cannot be made.
    virtual std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue,
                                       Completion completion) = 0;
};
std::shared_ptr<EntitlementTransport> makeHttpEntitlementTransport();

class HttpCommandDriver : public std::enable_shared_from_this<HttpCommandDriver> {
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kBackoffSecondsPerFailure = 80;

    // context: 1 cellular, 0 relay calling; slot: 1, 2 or 0 (RadioSimMode).
    static std::shared_ptr<HttpCommandDriver> create(int context, int slot,
                                                     std::shared_ptr<EntitlementTransport> transport = nullptr);
    ~HttpCommandDriver();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::string& name() const { return name_; }

    void setClient(std::weak_ptr<ICommandDriverClient> client);
    void start();
    void reset(int reason);
    void synchronize();
    void dumpState();

    void queryEntitlements(EntitlementMask mask);
    void setEntitlements(EntitlementMask mask);
    void getProvisioning(EntitlementMask mask);
    void setProvisioning(SetProvisioningRequest request);
    void getRegisteredLocationStatus(AccountStatusRequestInfo info, EntitlementMask mask);
    void enablePushNotification(std::vector<PushNotificationEntry> entries);
    void disablePushNotification(std::vector<PushNotificationEntry> entries);
    void getPhoneNumber(std::string nonce);
    void getSubscriptionAndUsageStatus(bool subscription, bool usage, bool forced);
    void getVVMAccountStatus(std::set<int> kinds);
    void updatePushToken(std::string token);
    void resetFailures();
    void setServiceToken(std::string token);
    void setSubscriberId(std::string id);
    void setUniqueIds(std::string uniqueId, std::string deviceAccountId);
    void setAuthToken(std::vector<uint8_t> token);
    void setWaitForAuthToken(bool wait);
    void setWaitForServiceToken(bool wait);
    void setWaitForSubscriberId(bool wait);
    void dataSupportChanged();
    void dataAttached();
    void radioSimModeChanged(int mode);
    void simStateChanged(std::vector<SimRecord> sims);
    void resetFailuresAndBackOff();
    std::string getEapIdentity();

    // Readiness inputs (events of the daemon; posted).
    void wifiAvailabilityChanged(bool available);
    // Records in DataConnectionType order; a list without the entitlement-traffic record (15)
    // reads as "nothing available".
    void connectionAvailabilityChanged(std::vector<bool> available);
    void internetAvailabilityChanged(bool available);
    void proximityChanged(bool nearby);
    void contextStateChanged(int connectionMask, int packetState);
    void contextActivateError(int connectionMask);
    // The baseband-activation state changed (this system always reports it as activated).
    void basebandActivated();
    // The data model the cellular entitlement route asks (the radio module's when unset).
    void setDataServiceSourceForTests(std::function<std::shared_ptr<DataServiceInterface>()> source) {
        post([source](HttpCommandDriver& d) { d.dataService_ = source; });
    }
    // Makes the radio SIM mode assertion (the shared radio-mode toggle manager's when unset).
    using AssertionSource = std::function<std::shared_ptr<void>(int mode, const std::string& clientName)>;
    void setRadioSimModeAssertionSourceForTests(AssertionSource source) {
        post([source](HttpCommandDriver& d) { d.assertionSource_ = source; });
    }
    bool holdsRadioSimModeAssertion_sync() const { return radioSimModeAssertion_ != nullptr; }

    void setEapIdentityForTests(std::string identity) {
        post([identity](HttpCommandDriver& d) { d.eapIdentity_ = identity; });
    }
    // For tests: run on the queue.
    int failures_sync() const { return failures_; }
    bool hasBackoffTimer_sync() const { return backoffTimer_ != nullptr; }
    bool inFlight_sync() const { return requested_ != nullptr; }
    const HTTPEntitlementQueryModel& pendingQuery_sync() const { return *pending_; }

private:
    HttpCommandDriver(int context, int slot, std::shared_ptr<EntitlementTransport> transport);
    fku::StaticLogger log() const { return makeStaticLogger(tag_); }
    void post(std::function<void(HttpCommandDriver&)> work);
    std::unique_ptr<HTTPEntitlementQueryModel> makeModel() const;
    std::shared_ptr<ICommandDriverClient> client() const { return client_.lock(); }
    std::string domain() const { return domain_.value_or("com.quillon.carrier"); }

    void start_sync();
    void reset_sync(int reason);
    void dumpState_sync();
    void setupAuthentication_sync(const std::string& imsi);
    void queryEntitlements_sync(EntitlementMask mask);
    void issuePendingTransactions_sync();
    bool performRequest_sync();
    bool canPerformRequest_sync(bool& deferred);
    bool forced() const;
    void initiateAndSendHttpRequest_sync();
    void recordRequestFailure_sync(HTTPEntitlementQueryModel& query);
    void handleTransactionFailure_sync();
    void mergeBackIntoPendingQuery_sync();
    void postRequestResults(const HTTPEntitlementQueryModel& query, EventCause cause);
    void handleBackoffTimerFired();
    void addAuthentication_sync(HTTPEntitlementQueryModel& query);
    void sendHttpRequest_sync();
    void handleHttpResponse_sync(std::shared_ptr<fku::Http::HttpResponse> response);
    void handleAuthenticationChallenge_sync(const std::string& challenge);
    void postAuthenticationTokens(const AuthenticationSection& section);
    void postMissingSections_sync(const EntitlementQueryResponse& record);
    bool subscriptionGatePasses() const;
    void wifiAvailabilityChanged_sync(bool available);
    void connectionAvailabilityChanged_sync(const std::vector<bool>& available);
    void proximityChanged_sync(bool nearby);
    void contextStateChanged_sync(int connectionMask, int packetState);
    void contextActivateError_sync(int connectionMask);
    void basebandActivated_sync();
    void dataAttached_sync();
    void subscribeToEvents_sync();
    std::shared_ptr<DataServiceInterface> dataService() const;
    void grabRadioSimModeAssertion_sync();
    void clearFailureCounts() {
        failures_ = 0;
        interimFailures_ = 0;
    }

    int context_;
    int instance_;
    std::string name_;
    std::string tag_;
    std::string prefix_;
    std::string suffix_;
    std::optional<std::string> domain_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<EntitlementTransport> transport_;
    std::weak_ptr<ICommandDriverClient> client_;

    // Base state.
    bool authenticationReady_ = false;
    int authType_ = kEntitlementAuthNone;
    int authStep_ = 0;
    std::string userName_, eapIdentity_, authToken_, serviceToken_, subscriberId_, uniqueId_, deviceAccountId_;
    bool waitForAuthToken_ = false, waitForServiceToken_ = false, waitForSubscriberId_ = false, waitForUniqueId_ = true;
    int failures_ = 0;
    int interimFailures_ = 0;
    std::string currentImsi_;
    PhoneNumberResult phoneNumber_;
    EnablePushNotificationResult enablePush_;
    DisablePushNotificationResult disablePush_;

    // Transport state.
    std::string serverAddress_;
    std::string bindingInterface_;
    std::shared_ptr<void> currentRequest_;
    bool bbReady_ = true;  // this system always reports the baseband as activated
    std::unique_ptr<HTTPEntitlementQueryModel> pending_;
    std::unique_ptr<HTTPEntitlementQueryModel> requested_;
    std::unique_ptr<fku::Timer> backoffTimer_;
    bool wifiAvailable_ = false;
    bool handrelInProximity_ = false;
    std::shared_ptr<::LKSProximityMonitor> proximityMonitor_;  // relay driver only
    bool internetAvailable_ = false;
    bool entitlementAvailable_ = false;
    bool hasAlreadyWaitedForBackOff_ = false;
    int radioSimMode_ = 0;
    int activeSubscriptionId_ = 1;
    struct TransactionStats {
        std::chrono::microseconds start{}, end{};
        int transportError = 0;
    };
    std::optional<TransactionStats> stats_;
    std::vector<std::shared_ptr<void>> connections_;
    std::function<std::shared_ptr<DataServiceInterface>()> dataService_;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    AssertionSource assertionSource_;
    // Held while a slot-2 transaction needs the cellular radio.
    std::shared_ptr<void> radioSimModeAssertion_;
};

}  // namespace entitlements
