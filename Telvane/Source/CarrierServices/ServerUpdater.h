#pragma once
// The carrier-services server updater: tells the operator's report server the device's activation
// information once per subscriber identity, then its phone number once per number, 300 s after
// the activation server last answered. Every piece of state lives on the updater's serial queue;
// what the updater asks of the rest of the daemon goes through ServerUpdaterPlatform so that the
// paths this device never reaches (no activation service, no report model bits) can be driven.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Nimbrel/LKSConfigSync.h"  // kDeviceSpecificNoBackupDomain
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kActivityReportURLKey = "kActivityReportURL";
inline constexpr const char* kPostponementTicketKey = "kPostponementTicket";
inline constexpr const char* kReportedSubscriberIdentityKey = "ReportedSubscriberIdentity";
inline constexpr const char* kReportedPhoneNumberKey = "ReportedPhoneNumber";

inline constexpr uint32_t kRadioModelReportUrl = 0x1000;
inline constexpr uint32_t kRadioModelPhoneNumber = 0x4000;
inline constexpr uint32_t kRadioModelImsi = 0x8000;
inline constexpr uint32_t kReportFailureLimit = 4;
inline constexpr uint32_t kPhoneNumberReportDelaySeconds = 300;

namespace event::global {
// MCC, MNC and the activation information dictionary of the current subscriber.
inline EventLogger<std::string, std::string, kestros::plist::Value> subscriberMccMncComputedInfo{
    "subscriber_mcc_mnc_computed_info"};
inline EventLogger<std::shared_ptr<QRMPhoneNumber>> phoneNumberAvailable{"PhoneNumberAvailable"};
}  // namespace event::global

enum class SendReportResult : int {
    kUnknown = 0,
    kUnexpectedError = 1,
    kNotReadyToSend = 2,
    kAlreadySent = 3,
    kInternetUnavailable = 4,
    kPermanentFailure = 5,
    kResponsePending = 6,
};
const char* toString(SendReportResult result);

// One answer of the report server: result 1 is a completed exchange.
struct ReportResponse {
    int result = 0;
    int status = 0;
    std::string description;
    std::string resultName;
    std::string statusText;
};

// What the updater needs of the daemon and the platform.
class ServerUpdaterPlatform {
public:
    using Completion = std::function<void(std::shared_ptr<ReportResponse>)>;
    virtual ~ServerUpdaterPlatform() = default;

    virtual bool supportsVoiceCall() = 0;
    virtual bool hasRadioModels(uint32_t bits) = 0;
    // The ICCID or MEID of the current subscriber; empty when unknown.
    virtual std::string currentSubscriberIdentity() = 0;
    // "SerialNumber" and "UniqueDeviceID".
    virtual std::optional<std::string> deviceInformation(const std::string& key) = 0;
    virtual std::optional<kestros::plist::Value> copyMobileEquipmentInfo() = 0;
    virtual std::string imsi() = 0;
    // "CarrierName" of the carrier bundle.
    virtual std::optional<std::string> carrierName() = 0;
    // The phone number of instance 0, when the settings model knows it.
    virtual std::optional<QRMPhoneNumber> phoneNumber() = 0;
    virtual bool isInternetAvailable() = 0;
    // Whole seconds of the platform's absolute time.
    virtual uint32_t now() = 0;
    // Posts body to url; completion runs once on queue. Whatever is returned is kept until the
    // next request (dropping it does not cancel the exchange).
    virtual std::shared_ptr<void> post(const std::string& url, std::vector<uint8_t> body,
                                       kestros::dispatch::QueuePtr queue, Completion completion) = 0;
    virtual std::unique_ptr<fku::Timer> createOneShotTimer(const std::string& name, uint32_t seconds,
                                                           kestros::dispatch::QueuePtr queue,
                                                           std::function<void()> block) = 0;
};

// The daemon's own answers: the radio module's equipment information, its SIM model's IMSI and
// its settings model's first phone number (a module without a baseband answers none of them).
std::shared_ptr<ServerUpdaterPlatform> makeDefaultServerUpdaterPlatform();

class ServerUpdater;

class ActivityHandler {
public:
    ActivityHandler(std::string name, std::string path, std::string reportedValueKey)
        : name(std::move(name)), path(std::move(path)), reportedValueKey(std::move(reportedValueKey)) {}
    virtual ~ActivityHandler() = default;

    virtual SendReportResult sendPayLoadToServer(const std::string& value);
    virtual std::optional<std::vector<uint8_t>> createPayload(const std::string& value) = 0;
    virtual bool shouldReport(const std::string& value);
    virtual std::shared_ptr<void> sendHttpRequest(const std::string& url, std::vector<uint8_t> body,
                                                  std::function<void(std::shared_ptr<ReportResponse>)> completion);
    virtual SendReportResult checkAndReport(const std::string& reason) = 0;

    void handleResponse(const std::string& value, const std::shared_ptr<ReportResponse>& response);
    std::string describeState() const;

    const std::string name;
    const std::string path;
    const std::string reportedValueKey;
    std::shared_ptr<void> request;
    bool requestInFlight = false;
    bool requestPending = false;
    bool csRegistered = false;
    bool psRegistered = false;
    bool serviceProvisioned = false;
    bool pdpActivated = false;
    std::string mcc;
    std::string mnc;
    uint32_t failureCount = 0;
    uint32_t lastResponseTime = 0;

protected:
    friend class ServerUpdater;
    bool addCommonKeyValues(std::vector<kestros::plist::Entry>& dictionary);
    std::optional<std::vector<uint8_t>> encode(std::vector<kestros::plist::Entry> dictionary);
    // Texts of the lines shouldReport writes.
    virtual const char* sameValueLine() const = 0;
    virtual const char* differentValueLine() const = 0;
    virtual const char* noValueLine() const = 0;

    ServerUpdater* updater_ = nullptr;
    ServerUpdaterPlatform* platform_ = nullptr;
};

class ActivationActivityHandler : public ActivityHandler {
public:
    ActivationActivityHandler()
        : ActivityHandler("Activation", "/activation", kReportedSubscriberIdentityKey) {}
    std::optional<std::vector<uint8_t>> createPayload(const std::string& value) override;
    SendReportResult checkAndReport(const std::string& reason) override;

protected:
    const char* sameValueLine() const override { return "Same subscriber identity, not reporting again"; }
    const char* differentValueLine() const override {
        return "Subscriber identities are not matching, generating report";
    }
    const char* noValueLine() const override { return "No subscriber identity before, generating report"; }
};

class PhoneNumberActivityHandler : public ActivityHandler {
public:
    PhoneNumberActivityHandler()
        : ActivityHandler("Phone Number", "/phoneNumberSimNotification", kReportedPhoneNumberKey) {}
    std::optional<std::vector<uint8_t>> createPayload(const std::string& value) override;
    SendReportResult checkAndReport(const std::string& reason) override;
    SendReportResult checkPhoneNumber(const QRMPhoneNumber& number);

protected:
    const char* sameValueLine() const override { return "Same phone numbers, not reporting again"; }
    const char* differentValueLine() const override { return "Phone numbers are not matching, generating report"; }
    const char* noValueLine() const override { return "No saved phone number identity, generating report"; }
};

class ServerUpdater : public std::enable_shared_from_this<ServerUpdater> {
public:
    // Created on first use with the daemon's platform.
    static std::shared_ptr<ServerUpdater> instance();
    // A separate updater over the given platform (destroyed on its own queue); its bootstrap is
    // queued.
    static std::shared_ptr<ServerUpdater> create(std::shared_ptr<ServerUpdaterPlatform> platform);
    // The same over the daemon's platform (what instance() makes).
    static std::shared_ptr<ServerUpdater> create() { return create(makeDefaultServerUpdaterPlatform()); }
    ~ServerUpdater();

    // Queues storing the URL under "kActivityReportURL" (current user, any host, synchronised
    // at once); an empty URL, or one that is not https, is only logged.
    void saveActivityReportUrl(const std::string& url);

    // The event slots; each runs on the updater's queue.
    void handleActivationInfo(const std::string& mcc, const std::string& mnc, const kestros::plist::Value& info);
    void handleCsPsAttachStatus(bool cs, bool ps);
    void handleDataAttached();
    void handlePdpContextStateChange(int contextId, int packetState, int connectionMask);
    void handleInternetAvailable(bool available);
    void handleDumpState();
    void handlePhoneNumberAvailable(const std::shared_ptr<QRMPhoneNumber>& number);
    void handlePhoneNumberReportTimer();

    void evaluate(const std::string& reason);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    ActivationActivityHandler& activationHandler() { return activation_; }
    PhoneNumberActivityHandler& phoneNumberHandler() { return phoneNumber_; }
    bool hasPhoneNumberReportTimer() const { return phoneNumberReportTimer_ != nullptr; }
    ServerUpdaterPlatform& platform() { return *platform_; }

private:
    explicit ServerUpdater(std::shared_ptr<ServerUpdaterPlatform> platform);
    void bootstrap();
    void setMccMnc(const std::string& mcc, const std::string& mnc);
    template <class F>
    void forBoth(F f) {
        f(static_cast<ActivityHandler&>(activation_));
        f(static_cast<ActivityHandler&>(phoneNumber_));
    }

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<ServerUpdaterPlatform> platform_;
    ActivationActivityHandler activation_;
    PhoneNumberActivityHandler phoneNumber_;
    std::unique_ptr<fku::Timer> phoneNumberReportTimer_;
};
