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

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;
using tapnard::NFECommercePaymentSessionInterface;
using tapnard::NFHardwareManagerInterface;

constexpr const char* kLabel = "com.quillon.tapnard";
constexpr const char* kJobTemplate = "tapnard/jobs/com.quillon.tapnard.plist";

// Waits for one answer within the harness's bound.
template <class T>
struct Pending {
    std::mutex m;
    std::condition_variable changed;
    std::optional<T> value;
    int answers = 0;
    void finish(T v) {
        std::lock_guard l(m);
        value = std::move(v);
        ++answers;
        changed.notify_all();
    }
    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, ProcessHarness::kWait, [&] { return value.has_value(); });
    }
};

class Listener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, tapnard::NFErrorOrNone error) override {
        started.finish("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    Pending<std::string> started;
};

Value rule(const char* request, const char* response, bool prefix) {
    return Value::dictionary({{"request", request}, {"prefix", prefix}, {"responses", Value::array({response})}});
}

class TapnardECommerceProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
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
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- tapnard ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        ThreadedDeviceTest::TearDown();
    }
    ProcessHarness harness;
};

TEST_F(TapnardECommerceProcessTest, ASessionListsTheAppletsAndAnswersAPaymentOnceInWiredMode) {
    auto listener = std::make_shared<Listener>();
    auto c = q::ObjectConnection::toService(tapnard::kNFHardwareManagerServiceName);
    ASSERT_TRUE(c);
    c->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
    c->setExportedInterface(tapnard::NFHardwareManagerCallbacksInterface());
    c->setExportedObject<tapnard::NFHardwareManagerCallbacks>(listener);
    c->resume();
    auto proxy = c->remoteObjectProxy<NFHardwareManagerInterface>();

    Pending<std::optional<uint64_t>> queued;
    proxy.call<&NFHardwareManagerInterface::queueECommercePaymentSession>(
        uint64_t(5), [&](std::optional<uint64_t> session, bool, tapnard::NFErrorOrNone) { queued.finish(session); });
    ASSERT_TRUE(queued.wait()) << harness.output(kLabel);
    ASSERT_TRUE(*queued.value) << harness.output(kLabel);
    const uint64_t session = **queued.value;
    ASSERT_TRUE(listener->started.wait());
    EXPECT_EQ(*listener->started.value, "start 5");
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Routing se = 1, host = 0, uicc = 0")) << harness.output(kLabel);

    Pending<std::vector<std::string>> applets;
    proxy.call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionGetApplets>(
        session, [&](std::vector<std::shared_ptr<tapnard::NFApplet>> list, tapnard::NFErrorOrNone) {
            std::vector<std::string> ids;
            for (const auto& a : list) ids.push_back(a->identifier().value_or("?"));
            applets.finish(ids);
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
    Pending<Paid> paid;
    proxy.call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionPerformECommercePaymentRequestCallback>(
        session, std::optional<kestros::plist::Bytes>(kestros::plist::Bytes{0x4A, 0x4B}), request,
        [&](std::shared_ptr<tapnard::NFECommercePaymentResponse> response, tapnard::NFErrorOrNone error) {
            paid.finish(Paid{std::move(response), std::move(error)});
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

    Pending<bool> ended;
    proxy.call<&NFHardwareManagerInterface::endSession>(session, [&] { ended.finish(true); });
    ASSERT_TRUE(ended.wait());
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Routing se = 0, host = 0, uicc = 0")) << harness.output(kLabel);
    EXPECT_EQ(paid.answers, 1);
    c->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
}

}  // namespace
