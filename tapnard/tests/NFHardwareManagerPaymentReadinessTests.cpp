// A loyalty reader is told that the wearer can pay only while the running contactless payment
// session is armed: the manager in one process, a client holding a loyalty session beside a
// payment session, the simulated controller and secure element, a scripted user-authentication
// service. The reader reads the capability word at the end of the loyalty application's select
// answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"
#include "tapnard/tests/NFScriptedUserAuthenticationClient.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Bytes;
using kestros::plist::Value;
using I = NFHardwareManagerInterface;

// Matched against the identifiers the manager reports. The same digits stand in the scripted
// registry answer in `SetUp()`, so the two must be changed together.
constexpr const char* kApplet = "A0000000041010";
// The one command the simulated reader sends. The result is dereferenced unchecked during static
// initialisation, so the text must stay well-formed.
const Bytes kSelectVas = *kestros::nfc::bytesFromHex("00A404000A4F53452E5641532E303100");

// Malformed text gives empty bytes here instead of failing, so a typing error in a rule shows up
// later as an unexpected answer.
Bytes hex(const std::string& text) { return kestros::nfc::bytesFromHex(text).value_or(Bytes{}); }

// The connection exports a callback object, but these tests look at no callbacks, so the base
// class's behaviour is enough.
class Quiet final : public NFHardwareManagerCallbacks {};

// Brings up one manager and one entitled client that will hold both sessions, so the tests start
// with the hardware loaded.
class NFHardwareManagerPaymentReadinessTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        // All rules made here match by prefix, so a short request such as `80F4` answers the
        // longer commands that begin with it.
        auto rule = [](const char* request, const char* answer) {
            kestros::nfc::SeRule r;
            r.request = hex(request);
            r.prefix = true;
            r.responses = {hex(answer)};
            return r;
        };
        // One payment applet, not active, and a registry that arms and disarms.
        std::vector<kestros::nfc::SeRule> rules = {
            rule("80F24000", "6189F4EB6E32EC92ACF864B6FF0DB85330CD"),
            rule("80F001", "9000"),
            rule("80F80000", "A0AA0AEA3EFBB839B427621E979EACEB9183"),
            rule("80F4", "9000"),
        };
        // Put in front of the default scenario's rules, which remain behind them.
        scenario->rules.insert(scenario->rules.begin(), rules.begin(), rules.end());
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        // Set before the manager starts, so the loyalty session gets a real agent to answer the
        // reader.
        manager->setLoyaltyAgentFactory([] { return NFLoyaltyAgent::init(); });
        manager->start();
        drain();

        auto identity = q::testing::selfIdentity();
        identity.pid = 6300;
        identity.startTime = 77;
        identity.program = "wallet";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        // Has to come before the connection is made, since the next connection takes this identity
        // and with it the entitlement.
        q::testing::setNextClientIdentity(identity);
        connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        connection->setRemoteObjectInterface(I::interface());
        connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        connection->setExportedObject<NFHardwareManagerCallbacks>(std::make_shared<Quiet>());
        connection->resume();
        drain();
    }
    // The client leaves first, then the manager is stopped and released, with a drain after each
    // step so that pending work does not meet a destroyed object or a transport already switched
    // off.
    void TearDown() override {
        if (connection) connection->invalidate();
        drain();
        manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // There is no error handler, so a lost call shows only as a reply that never came. Tests
    // therefore start their result variables in a state that fails.
    q::Proxy<I> proxy() { return connection->remoteObjectProxy<I>(); }

    // The capability word's last byte of the select answer a loyalty reader gets now.
    std::string capabilityHeard() {
        // Responses accumulate over the test, so the count before the reader arrives tells a new
        // answer from an old one.
        const size_t before = DriverSimulator::shared().readerResponses().size();
        EXPECT_TRUE(DriverSimulator::shared().readerArrives({kSelectVas}));
        // Delivery by the simulator and the manager's queued work are separate, so both are waited
        // for.
        DriverSimulator::shared().waitUntilDelivered();
        drain();
        auto responses = DriverSimulator::shared().readerResponses();
        if (responses.size() <= before) return "no answer";
        // The last six digits are the wanted byte and the status word: an answer ending in
        // `1E9000` gives `1E`. Anything shorter than six digits is returned whole, so it appears
        // in the failure message.
        const std::string answer = kestros::nfc::hexFromBytes(responses.back());
        // ... 9F23 04 00 00 00 XX 90 00
        return answer.size() >= 6 ? answer.substr(answer.size() - 6, 2) : answer;
    }

    std::shared_ptr<NFHardwareManager> manager;
    q::ObjectConnection::Ptr connection;
    // As a member it is in place before `SetUp()` creates the manager and stays until after
    // `TearDown()`.
    testing::ScopedUserAuthenticationClient qvt;
};

// Reads the capability three times while the loyalty session keeps emulating: with no payment
// session, with an active applet that is not armed, and with it armed. The expected byte changes
// at the last step alone, from 1E to 3E, a difference of the one bit 0x20.
TEST_F(NFHardwareManagerPaymentReadinessTest, AReaderIsOfferedPaymentOnlyWhileThePaymentSessionIsArmed) {
    std::optional<uint64_t> loyalty;
    proxy().call<&I::queueHostCardEmulationSession>(
        uint64_t(1), std::vector<std::shared_ptr<NFValueAddedServiceCard>>{},
        [&](std::optional<uint64_t> s, NFErrorOrNone) { loyalty = s; });
    drain();
    ASSERT_TRUE(loyalty);
    // Starts as an error, so a call that is never answered fails the assertion instead of passing
    // as a success.
    NFErrorOrNone emulating = NFResultError(kNFResultUnknownError);
    proxy().call<&I::startEmulation>(*loyalty, [&](std::optional<kestros::Error> e) { emulating = e; });
    drain();
    ASSERT_FALSE(emulating) << emulating->description();
    EXPECT_EQ(capabilityHeard(), "1E") << "no payment session";

    // Queued on the same connection while the loyalty session is still running; the reader checks
    // below depend on both being alive.
    std::optional<uint64_t> payment;
    proxy().call<&I::queueContactlessPaymentSession>(uint64_t(2),
                                                    [&](std::optional<uint64_t> s, bool, NFErrorOrNone) { payment = s; });
    drain();
    ASSERT_TRUE(payment);
    std::shared_ptr<NFApplet> applet;
    // The applet passed to `setActivePaymentApplet` is the object the manager listed. If the
    // identifier is not in the list, `applet` stays null and the assertion stops the test.
    proxy().call<&I::getPaymentApplets>(*payment, [&](std::optional<std::vector<std::shared_ptr<NFApplet>>> list,
                                                      std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, NFErrorOrNone) {
        for (const auto& a : list.value_or(std::vector<std::shared_ptr<NFApplet>>{}))
            if (a->identifier() == kApplet) applet = a;
    });
    drain();
    ASSERT_TRUE(applet);

    // The order is part of the test: the first step activates the applet without an authorization,
    // and the second passes one for the same applet, so arming is the only thing that changes
    // between the two readings.
    struct Step {
        const char* name;
        std::optional<Bytes> authorization;
        const char* capability;
    } steps[] = {
        {"an applet is active but not armed", std::nullopt, "1E"},
        {"the active applet is armed", hex("CAFE01"), "3E"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Fresh for each step, so the success of the first cannot hide a missing reply in the
        // second.
        NFErrorOrNone error = NFResultError(kNFResultUnknownError);
        proxy().call<&I::setActivePaymentApplet>(
            *payment, applet, false, step.authorization,
            [&](std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, NFErrorOrNone e) { error = e; });
        drain();
        ASSERT_FALSE(error) << error->description();
        EXPECT_EQ(capabilityHeard(), step.capability);
    }
}

}  // namespace
}  // namespace tapnard
