#pragma once
// Phone-number registration (PNR): whether the carrier can learn this subscription's phone number
// right now, over Wi-Fi through the phone-number entitlement or by SMS. The manager follows four
// properties of the daemon's property bus and the carrier bundle, keeps the decision as one
// boolean and tells clients (event 140) whenever it changes. It runs on its own serial queue
// "PhoneNumberRegistrationManager"; syncQuery is the only entry from other queues.
//
// The entitlement client's side is handlePhoneNumberRegistrationResponse.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/qpc/Api.h"

namespace entitlements {

// The phone-number entitlement's answer, after the controller stored its signature: noted, and
// told to clients as event 106 when it carries a signature.
void handlePhoneNumberRegistrationResponse(const PhoneNumberResult& response);

}  // namespace entitlements

inline constexpr const char* kFNKPhoneNumberRegistrationStateRegisteredKey = "NetworkRegistrationState";

class PhoneNumberRegistrationManager : public fku::SharedLoggable<PhoneNumberRegistrationManager> {
public:
    // What the decision reads of the rest of the daemon, and where a change goes.
    struct Environment {
        // Bit 0 of the carrier bundle's CarrierEntitlements/SupportedEntitlements.
        std::function<bool()> phoneNumberEntitlementSupported;
        // Entitlement traffic may use the public internet.
        std::function<bool()> entitlementTrafficAllowedOverInternet;
        // Sends event 140 with the dictionary to the registered clients.
        std::function<void(bool state)> notifyClients;
        // The property server to observe (the daemon's own when it gives null).
        std::function<kestros::qpc::qpc_connection_t()> propertyConnection;
    };
    static Environment defaultEnvironment();

    // The process-wide manager, made (and bootstrapped) on first use.
    static std::shared_ptr<PhoneNumberRegistrationManager> instance();
    static std::shared_ptr<PhoneNumberRegistrationManager> create(Environment environment);

    // The PNR state; waits on the manager's queue, so never call it from there.
    bool syncQuery();

    // The sinks' entries (on the queue): store the value, then recompute.
    void handleRegNetInfo(const kestros::qpc::qpc_object_t& value);
    void handleSmsStatus(const kestros::qpc::qpc_object_t& value);
    void handlePhoneNumber(const kestros::qpc::qpc_object_t& value);
    void handleWifiStatus(const kestros::qpc::qpc_object_t& value);
    void handleCarrierBundleSetup(int changeType);

private:
    explicit PhoneNumberRegistrationManager(Environment environment);
    void bootstrap();
    bool computeState();
    void updateState();

    Environment env_;
    std::unique_ptr<fku::RestModule> rest_;
    std::vector<boost::signals2::scoped_connection> connections_;
    int64_t regStatus_ = 0;
    uint8_t smsStatus_ = 0;
    std::string phoneNumber_;
    bool readAttempted_ = false;
    uint8_t wifiStatus_ = 0;
    bool state_ = false;
};
