#pragma once
// The HTTP command driver tests' fixture: a driver against a scripted transport on the manual
// clock, a client that records every report, and the carrier settings that name the server.
// The bodies live in HttpCommandDriverTestFixture.cpp, compiled once for every test file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestJson.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/testing/DeviceTest.h"

// Named, not anonymous: the test files share one fixture type per suite.
namespace entitlements::driver_tests {

using namespace std::chrono_literals;
using kestros::plist::Value;

// Writes the carrier settings' "CarrierEntitlements" dictionary.
void writeCarrierSettings(Value entitlements);

struct Recorded {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<EventCause> setCauses;
    std::vector<EntitlementResults> queries;
    std::vector<std::optional<AuthenticationResponseData>> authentications;
};

class RecordingClient : public ICommandDriverClient {
public:
    std::shared_ptr<Recorded> r = std::make_shared<Recorded>();
    void handleEntitlementQueryResult(const EntitlementResults& results) override;
    void handleSetEntitlementResult(EventCause cause, std::shared_ptr<const SetEntitlementResults>) override;
    void handleGetProvisioningResult(EventCause c, std::shared_ptr<const GetProvisioningResults>) override;
    void handleSetProvisioningResult(EventCause c, std::shared_ptr<const SetProvisioningResults>) override;
    void handleRegisteredLocationStatusResult(EventCause c, std::shared_ptr<const GetPSASResult>) override;
    void handleEnablePushNotificationResult(EventCause, const EnablePushNotificationResult&) override;
    void handleDisablePushNotificationResult(EventCause, const DisablePushNotificationResult&) override;
    void handlePhoneNumberResult(const PhoneNumberResult&) override;
    void handleAuthenticationTokens(std::optional<std::vector<uint8_t>> t, std::optional<std::vector<uint8_t>>,
                                    std::optional<AuthenticationResponseData>) override;
    void handleUsageStatusResult(const AccountInfoResult&, bool ok) override;
    void handleUpdatePushTokenResult(bool) override;
    void handleVVMAccountStatusResult(const std::map<int, std::string>&) override;
};

// Answers each request with the next scripted response, or leaves it in flight.
class ScriptedTransport : public EntitlementTransport {
public:
    struct Sent {
        Request request;
        Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override;
    // Completes the last request.
    void answer(int status, const std::string& body = "", int transportError = 0);
    int idOf(const std::string& action) const;
};

class HttpCommandDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool logged(const std::string& text);

    std::shared_ptr<testing::CapturingWriter> writer_;
    std::shared_ptr<ScriptedTransport> transport_;
    std::shared_ptr<RecordingClient> client_;
    std::shared_ptr<HttpCommandDriver> driver_;
};

EntitlementMask mask(std::initializer_list<int> types);

}  // namespace entitlements::driver_tests
