#pragma once
// The controller tests' fixture: a cellular controller against a scripted transport, client
// events recorded, the bus's entitlement_changed counted, the keychain file readable. The
// bodies live in CarrierEntitlementsControllerTestFixture.cpp, compiled once.
#include <gtest/gtest.h>

#include <map>

#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestJson.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/testing/DeviceTest.h"

// Named, not anonymous: the test files share one fixture type per suite.
namespace entitlements::controller_tests {

using namespace std::chrono_literals;
using kestros::plist::Value;

class Transport : public EntitlementTransport {
public:
    struct Sent {
        Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
        std::string url;
    };
    std::vector<Sent> sent;
    bool unreachable = false;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override;
    // Answers the last getEntitlement with the given codes by protocol name.
    void answerEntitlements(const std::map<std::string, int>& codes);
};

class ControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void writeSettings(int64_t supported);
    void start();
    std::vector<Value> events(int32_t number) const;
    std::string keychainFile();

    std::shared_ptr<testing::CapturingWriter> writer_;
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<CarrierEntitlementsController> controller_;
    std::vector<std::pair<int32_t, Value>> events_;
    boost::signals2::connection changed_;
    int changedCount_ = 0;
};

}  // namespace entitlements::controller_tests
