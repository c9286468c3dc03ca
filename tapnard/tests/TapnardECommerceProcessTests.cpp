// An in-app payment as another process sees it: tapnard under the launcher with the simulated
// controller, this test as the client. The session starts in wired mode, lists the registry's
// applets and answers one payment request exactly once, with the response or the daemon's error.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "TapnardProcessFixture.h"

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace tapnard::process_test;
using tapnard::NFECommercePaymentSessionInterface;
using tapnard::NFHardwareManagerInterface;

class Listener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, tapnard::NFErrorOrNone error) override {
        started.set("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    Awaited<std::string> started;
};

Value rule(const char* request, const char* response, bool prefix) {
    return Value::dictionary({{"request", request}, {"prefix", prefix}, {"responses", Value::array({response})}});
}

class TapnardECommerceProcessTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        ASSERT_TRUE(kestros::nfc::installDefaultDriverScenario());
        // The registry holds one payment applet and answers the handshake and a payment.
        kestros::plist::Dictionary scenario(kestros::nfc::defaultDriverScenario());
        // A secure element whose operating system runs, with no migration pending.
        kestros::plist::Dictionary secureElement(*scenario.get("secureElement"));
        secureElement.set("OSMode", 2);
        secureElement.set("migrationState", 1);
        scenario.set("secureElement", secureElement.freeze());
        scenario.set("rules", Value::array({
                                  rule("00A4040008A00000015100000000", "6F108408A000000151000000A5049F6501FF9000", false),
                                  rule("00A4040009A0000001514352530000", "9000", false),
                                  rule("80F24000", "610D4F07A00000000310109F70020F019000", true),
                                  rule("80F8000008", "00112233445566778899AABBCCDDEEFF9000", true),
                                  rule("80F404", "E10482020A0B9000", true),
                              }));
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kestros::nfc::kDriverScenarioPath), scenario,
                                              kestros::plist::Format::Xml)
                        .ok());
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
        startTapnard();
    }
};

TEST_F(TapnardECommerceProcessTest, ASessionListsTheAppletsAndAnswersAPaymentOnceInWiredMode) {
    auto listener = std::make_shared<Listener>();
    auto c = connectToHardwareManager(listener);
    ASSERT_TRUE(c);
    auto proxy = c->remoteObjectProxy<NFHardwareManagerInterface>();

    Awaited<std::optional<uint64_t>> queued;
    proxy.call<&NFHardwareManagerInterface::queueECommercePaymentSession>(
        uint64_t(5), [&](std::optional<uint64_t> session, bool, tapnard::NFErrorOrNone) { queued.set(session); });
    ASSERT_TRUE(queued.wait()) << harness.output(kLabel);
    ASSERT_TRUE(*queued.value) << harness.output(kLabel);
    const uint64_t session = **queued.value;
    ASSERT_TRUE(listener->started.wait());
    EXPECT_EQ(*listener->started.value, "start 5");
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Routing se = 1, host = 0, uicc = 0")) << harness.output(kLabel);

    Awaited<std::vector<std::string>> applets;
    proxy.call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionGetApplets>(
        session, [&](std::vector<std::shared_ptr<tapnard::NFApplet>> list, tapnard::NFErrorOrNone) {
            std::vector<std::string> ids;
            for (const auto& a : list) ids.push_back(a->identifier().value_or("?"));
            applets.set(ids);
        });
    ASSERT_TRUE(applets.wait());
    EXPECT_EQ(*applets.value, std::vector<std::string>{"A0000000031010"});

    auto request = std::make_shared<tapnard::NFECommercePaymentRequest>();
    request->setAppletIdentifier("A0000000031010");
    request->setMerchantData(kestros::plist::Bytes{0x6D, 0x65, 0x72});
    request->setCountryCode("DE");
    request->setTransactionDate(478872000.0);
    request->setCurrencyCode("EUR");
    request->setTransactionAmount(tapnard::DecimalNumber::fromString("12.34"));
    request->setMerchantCapabilities(3);
    struct Paid {
        std::shared_ptr<tapnard::NFECommercePaymentResponse> response;
        tapnard::NFErrorOrNone error;
    };
    Awaited<Paid> paid;
    proxy.call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionPerformECommercePaymentRequestCallback>(
        session, std::optional<kestros::plist::Bytes>(kestros::plist::Bytes{0x4A, 0x4B}), request,
        [&](std::shared_ptr<tapnard::NFECommercePaymentResponse> response, tapnard::NFErrorOrNone error) {
            paid.set(Paid{std::move(response), std::move(error)});
        });
    ASSERT_TRUE(paid.wait()) << harness.output(kLabel);
    // Whether the wearer's authorisation holds is the user-authentication service's answer; the
    // client hears either the registry's transaction or the daemon's error, never both.
    if (paid.value->response) {
        EXPECT_FALSE(paid.value->error);
        EXPECT_EQ(paid.value->response->transactionIdentifier(), "0A0B");
    } else {
        ASSERT_TRUE(paid.value->error);
        EXPECT_EQ(paid.value->error->domain(), tapnard::kNFErrorDomain);
        EXPECT_NE(paid.value->error->code(), 0);
    }

    Awaited<bool> ended;
    proxy.call<&NFHardwareManagerInterface::endSession>(session, [&] { ended.set(true); });
    ASSERT_TRUE(ended.wait());
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Routing se = 0, host = 0, uicc = 0")) << harness.output(kLabel);
    EXPECT_EQ(paid.answers, 1);
    c->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
}

}  // namespace
