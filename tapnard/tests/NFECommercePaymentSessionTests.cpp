// The e-commerce payment session: a client over the in-process transport, the simulated
// controller and secure element behind the real driver wrapper, and the user-authentication
// service answered from a script.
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
#include "tapnard/HardwareManager/NFECommercePaymentSession.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

namespace {
struct ScriptedQVT {
    uint8_t pinKind = 1;
    std::vector<tapnard::testing::Bytes> handles;
};
ScriptedQVT gQVT;
}  // namespace

// The user-authentication service's client, answered from the script: a fixed challenge and
// cryptogram with validation 1.
namespace tapnard {
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtGetHostChallenge() { return testing::hex("C0C1C2C3C4C5C6C7"); }
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtAuthorize(int32_t, const Bytes& handle, const Bytes&, const Bytes&,
                                                              const Bytes&, uint8_t* validation,
                                                              std::optional<Bytes>* encryptedPIN) {
    gQVT.handles.push_back(handle);
    if (validation) *validation = 1;
    if (encryptedPIN) encryptedPIN->reset();
    return testing::hex("A1A2A3A4A5A6A7A8");
}
bool NFQVTWrapper::qvtGetAuthorizationTimeout(const Bytes&, const Bytes&, const Bytes&, uint16_t*, Bytes*) { return false; }
bool NFQVTWrapper::qvtResetAuthRandom(const Bytes&, Bytes*, Bytes*) { return false; }
uint8_t NFQVTWrapper::kvqGetZmeraType(const Bytes&) { return gQVT.pinKind; }
}  // namespace tapnard

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;
using testing::hex;
using testing::hexOf;
using Lines = std::vector<std::string>;

// The registry holds one payment applet.
constexpr const char* kRegistryListing = "610D 4F07A0000000031010 9F70020F01 9000";

class Callbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    Lines heard;
};

struct Client {
    q::ObjectConnection::Ptr connection;
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    q::Proxy<NFHardwareManagerInterface> proxy() { return connection->remoteObjectProxy<NFHardwareManagerInterface>(); }
};

struct AppletsAnswer {
    bool answered = false;
    std::vector<std::string> identifiers;
    NFErrorOrNone error;
};
struct PaymentAnswer {
    bool answered = false;
    std::shared_ptr<NFECommercePaymentResponse> response;
    NFErrorOrNone error;
};

std::shared_ptr<NFECommercePaymentRequest> request() {
    auto r = std::make_shared<NFECommercePaymentRequest>();
    r->setAppletIdentifier("A0000000031010");
    r->setMerchantData(hex("6D657263682E6F72672E66656C6473"));
    r->setCountryCode("DE");
    r->setTransactionDate(478872000.0);
    r->setCurrencyCode("EUR");
    r->setTransactionAmount(DecimalNumber::fromString("12.34"));
    r->setUnpredictableNumber(0x01020304);
    r->setMerchantCapabilities(3);
    return r;
}

kestros::nfc::SeRule rule(const char* request, std::vector<std::string> responses, bool prefix = true) {
    kestros::nfc::SeRule r;
    r.request = hex(request);
    r.prefix = prefix;
    for (const auto& response : responses) r.responses.push_back(hex(response));
    return r;
}

class NFECommercePaymentSessionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gQVT = ScriptedQVT();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        // The registry lists one applet, authenticates the host and authorises in-app payments.
        std::erase_if(scenario->rules, [](const auto& r) { return hexOf(r.request) == "80F24000"; });
        scenario->rules.push_back(rule("80F24000", {kRegistryListing}));
        scenario->rules.push_back(rule("80F8000008", {"00112233445566778899AABBCCDDEEFF9000"}));
        scenario->rules.push_back(rule("80F40401", {"E1048202 0A0B 9000"}));
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        manager->start();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients) c->connection->invalidate();
        drain();
        clients.clear();
        manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    Client& connect() {
        auto identity = q::testing::selfIdentity();
        identity.pid = 6100 + int(clients.size());
        identity.startTime = 77;
        identity.program = "wristwallet";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        client->connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        client->connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        client->connection->setExportedObject<NFHardwareManagerCallbacks>(client->callbacks);
        client->connection->resume();
        clients.push_back(std::move(client));
        drain();
        bool answered = false;
        clients.back()->proxy().call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) { answered = true; });
        drain();
        EXPECT_TRUE(answered);
        return *clients.back();
    }
    std::optional<uint64_t> queue(Client& client, uint64_t callback, bool* idle = nullptr) {
        std::optional<uint64_t> session;
        client.proxy().call<&NFHardwareManagerInterface::queueECommercePaymentSession>(
            callback, [&](std::optional<uint64_t> s, bool wasIdle, NFErrorOrNone error) {
                EXPECT_FALSE(error) << error->description();
                session = s;
                if (idle) *idle = wasIdle;
            });
        drain();
        return session;
    }
    AppletsAnswer applets(Client& client, uint64_t session) {
        AppletsAnswer a;
        client.proxy().call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionGetApplets>(
            session, [&](std::vector<std::shared_ptr<NFApplet>> list, NFErrorOrNone error) {
                a.answered = true;
                for (const auto& applet : list) a.identifiers.push_back(applet->identifier().value_or("?"));
                a.error = std::move(error);
            });
        drain();
        return a;
    }
    PaymentAnswer pay(Client& client, uint64_t session, std::optional<Bytes> authorization,
                      std::shared_ptr<NFECommercePaymentRequest> r = request()) {
        PaymentAnswer a;
        client.proxy().call<&NFECommercePaymentSessionInterface::eCommercePaymentSessionPerformECommercePaymentRequestCallback>(
            session, std::move(authorization), std::move(r),
            [&](std::shared_ptr<NFECommercePaymentResponse> response, NFErrorOrNone error) {
                a.answered = true;
                a.response = std::move(response);
                a.error = std::move(error);
            });
        drain();
        return a;
    }
    void end(Client& client, uint64_t session) {
        client.proxy().call<&NFHardwareManagerInterface::endSession>(session, [] {});
        drain();
    }
    size_t sentToSecureElement(const std::string& prefix) {
        size_t n = 0;
        for (const auto& line : DriverSimulator::shared().trace())
            if (line.find("transceive " + prefix) != std::string::npos) ++n;
        return n;
    }
    bool routingIs(int32_t embedded, int32_t uicc, int32_t host) {
        auto t = manager->routingTable();
        return t.embedded == embedded && t.uicc == uicc && t.host == host;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(NFECommercePaymentSessionTest, AClientListsAppletsAndPaysWhileTheControllerStaysWired) {
    Client& client = connect();
    bool idle = false;
    auto session = queue(client, 9, &idle);
    ASSERT_TRUE(session);
    EXPECT_TRUE(idle);
    EXPECT_EQ(client.callbacks->heard, (Lines{"start 9"}));
    EXPECT_TRUE(routingIs(1, 0, 0)) << "wired mode for the whole session";

    // The session's secure element object starts from the list read at start-up.
    for (int round = 0; round < 2; ++round) {
        auto a = applets(client, *session);
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.error);
        EXPECT_EQ(a.identifiers, (std::vector<std::string>{"A0000000031010"}));
    }

    auto paid = pay(client, *session, hex("4A4B"));
    ASSERT_TRUE(paid.answered);
    EXPECT_FALSE(paid.error) << paid.error->description();
    ASSERT_TRUE(paid.response);
    EXPECT_EQ(paid.response->transactionIdentifier(), "0A0B");
    EXPECT_EQ(paid.response->transactionData(), hex("E1048202 0A0B"));
    ASSERT_EQ(gQVT.handles.size(), 1u);
    EXPECT_EQ(hexOf(gQVT.handles[0]), "4A4B");
    EXPECT_EQ(sentToSecureElement("80F40401"), 1u);
    EXPECT_TRUE(routingIs(1, 0, 0));

    end(client, *session);
    EXPECT_FALSE(manager->currentSession());
    EXPECT_TRUE(routingIs(0, 0, 0));
}

TEST_F(NFECommercePaymentSessionTest, RefusedPaymentsReachTheClientAsTheDaemonsErrors) {
    Client& client = connect();
    auto session = queue(client, 9);
    ASSERT_TRUE(session);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<Bytes> authorization;
        int64_t code;
        const char* text;
    } cases[] = {
        {"no authorization", [] {}, std::nullopt, 9, "Missing Parameter"},
        {"no PIN policy satisfied", [] { gQVT.pinKind = 0; }, hex("4A4B"), 13, "Unexpected Result"},
        {"secure element in restricted mode", [] { DriverSimulator::shared().setRestrictedMode(true); }, hex("4A4B"), 24,
         "Restricted Mode"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto a = pay(client, *session, c.authorization);
        ASSERT_TRUE(a.answered) << c.name;
        EXPECT_FALSE(a.response) << c.name;
        ASSERT_TRUE(a.error) << c.name;
        EXPECT_EQ(a.error->domain(), kNFErrorDomain) << c.name;
        EXPECT_EQ(a.error->code(), c.code) << c.name;
        EXPECT_EQ(a.error->localizedDescription(), c.text) << c.name;
    }
    // Codes past the table keep their number and read "?".
    EXPECT_EQ(NFResultError(40).code(), 40);
    EXPECT_EQ(NFResultError(40).localizedDescription(), "?");
}

TEST_F(NFECommercePaymentSessionTest, OnlyTheSessionsOwnClientReachesItWhileItLasts) {
    Client& owner = connect();
    Client& other = connect();
    auto session = queue(owner, 9);
    ASSERT_TRUE(session);
    auto a = applets(other, *session);
    ASSERT_TRUE(a.answered && a.error);
    EXPECT_EQ(a.error->code(), int64_t(kNFResultInvalidState));
    auto p = pay(other, *session, hex("4A4B"));
    ASSERT_TRUE(p.answered && p.error);
    EXPECT_EQ(p.error->code(), int64_t(kNFResultInvalidState));
    EXPECT_EQ(sentToSecureElement("80F404"), 0u);

    end(owner, *session);
    a = applets(owner, *session);
    ASSERT_TRUE(a.answered && a.error);
    EXPECT_EQ(a.error->code(), int64_t(kNFResultInvalidState));
}

// The session alone, on a queue of its own, with a scripted secure element.
class NFECommercePaymentSessionUnitTest : public kestros::testing::DeviceTest {};

TEST_F(NFECommercePaymentSessionUnitTest, EveryListingGoesToTheSecureElementObjectAgain) {
    auto handle = std::make_shared<testing::NFScriptedSecureElementHandle>();
    handle->setInfo(testing::makeInfo({}));
    handle->on("00A4040009A0000001514352530000", {"9000"});
    // The first listing fails; the second finds the applet.
    handle->onPrefix("80F24000", {"6A80", kRegistryListing});
    auto wrapper = NFSecureElementWrapper::initWithHandle(handle);
    auto secureElement = NFSecureElement::initWithApplets(std::nullopt);
    secureElement->setWrapper(wrapper);
    auto session = std::make_shared<NFECommercePaymentSession>(
        std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 0),
        kestros::dispatch::Queue::createSerial("ecommerce-test"));
    session->setSecureElement(secureElement);

    std::vector<std::pair<size_t, bool>> answers;
    for (int round = 0; round < 2; ++round)
        session->getApplets([&](std::vector<std::shared_ptr<NFApplet>> list, NFErrorOrNone error) {
            answers.emplace_back(list.size(), bool(error));
        });
    drain();
    EXPECT_EQ(answers, (std::vector<std::pair<size_t, bool>>{{0, true}, {1, false}}));

    // Without a secure element nothing is authorised, and the client hears so.
    session->setSecureElement(nullptr);
    PaymentAnswer a;
    session->performECommercePayment(hex("4A4B"), request(), [&](auto response, NFErrorOrNone error) {
        a = PaymentAnswer{true, std::move(response), std::move(error)};
    });
    drain();
    ASSERT_TRUE(a.answered && a.error);
    EXPECT_FALSE(a.response);
    EXPECT_EQ(a.error->code(), int64_t(kNFResultMissingParameter));
}

}  // namespace
}  // namespace tapnard
