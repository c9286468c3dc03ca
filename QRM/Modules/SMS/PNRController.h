#pragma once
// Phone-number and terminal registration by SMS: the registration text is built around the
// client's token, queued as an SMS to the carrier's gateway through the message centre, and
// recognised again by its identifier when the radio reports the send result. A radio module that
// provides SMS installs the controllers; until then both slots are empty.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CarrierSettingsBase;
class RegistrationRequestStore;
class TerminalRegistrationStore;

namespace sms::phonenumberregistration {

class PNRControllerBrisolt : public std::enable_shared_from_this<PNRControllerBrisolt> {
public:
    static constexpr int32_t kFNKEventPhoneNumberRequestResult = 114;
    static constexpr uint32_t kResponseTimeoutMetric = 524522;
    // The result event (success, token); the client service's notification by default.
    using ResultSink = std::function<void(bool sent, const std::string& token)>;
    // The no-response count metric; the metrics service by default.
    using MetricSink = std::function<void(uint32_t metric, int64_t count)>;

    struct Config {
        std::string loggerName = "PNR";
        std::shared_ptr<RegistrationRequestStore> store;  // none: nothing is ever sent
        std::shared_ptr<const CarrierSettingsBase> carrier;  // none: the process-wide settings
        ResultSink results;
        MetricSink metrics;
        std::mt19937* random = nullptr;  // gateway pick (tests); none: seeded from the clock
    };

    explicit PNRControllerBrisolt(Config config);

    static std::shared_ptr<PNRControllerBrisolt> instance();
    static void install(std::shared_ptr<PNRControllerBrisolt> controller);

    void issuePhoneNumberRegistrationRequest(const std::string& token, bool& handled, bool& queued);
    bool isPhoneNumberRegistrationMessage(uint32_t id);
    void handlePhoneNumberRegistrationRequest(uint32_t id, bool success);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    std::shared_ptr<const CarrierSettingsBase> carrier() const;

    kestros::dispatch::QueuePtr queue_;
    Config config_;
};

class PNRController : public std::enable_shared_from_this<PNRController> {
public:
    PNRController(std::string loggerName, std::shared_ptr<TerminalRegistrationStore> store);

    static std::shared_ptr<PNRController> instance();
    static void install(std::shared_ptr<PNRController> controller);

    bool isTerminalRegistrationMessage(uint32_t id);
    void handleTerminalRegistrationRequest(uint32_t id);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    kestros::dispatch::QueuePtr queue_;
    std::string loggerName_;
    std::shared_ptr<TerminalRegistrationStore> store_;
};

// The status of the "/tvn/props/sms_status" property: the decimal text of its "status" entry;
// `status` is kept for a value that is no dictionary or has no decimal status.
void decodeSmsStatus(const kestros::plist::Value& value, int32_t& status);

}  // namespace sms::phonenumberregistration
