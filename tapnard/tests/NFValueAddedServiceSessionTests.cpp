// The value-added service session: a client's session under the hardware manager (in-process
// transport, simulated controller), its loyalty agent scripted, readers scripted or simulated.
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/KRXClient.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSession.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Bytes hex(std::string_view text) { return *kestros::nfc::bytesFromHex(text); }
std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The terminal's commands the scripted agent knows.
const Bytes kSelectVas = hex("00A404000A4F53452E5641532E303100");  // "OSE.VAS.01"
const Bytes kSelectOther = hex("00A4040007A000000004101000");
const Bytes kGetVasData = hex("80CA01000400000000");                 // finished: complete
const Bytes kGetVasDataRefused = hex("80CA02000400000000");          // finished: failed
const Bytes kGetVasDataPartial = hex("80CA03000400000000");          // pass data left over
const Bytes kGetMoreData = hex("80C000000100");                      // not served

// Answers like a loyalty agent: a SELECT of "OSE.VAS.01" with 6F..9000, another name with its
// refusal; GET VAS DATA by P1 (1 complete, 2 failed, 3 data left over); anything else not at all,
// leaving its state as it was. Each finished exchange's transaction carries its own number as
// merchant identifier.
class ScriptedAgent final : public NFValueAddedServiceSessionAgent {
public:
    explicit ScriptedAgent(Lines* heard) : heard_(heard) {}
    // Cards come on the work queue, the rest on the exchange's thread.
    void setHostCards(std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) override {
        hear("cards " + std::to_string(cards.size()));
    }
    void supportPayment(bool enabled) override { hear("payment " + std::to_string(int(enabled))); }
    std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) override {
        if (command.instruction() != 0xA4) return std::nullopt;
        state_ = 0;
        const bool ours = command.payload() == Bytes(kSelectVas.begin() + 5, kSelectVas.end() - 1);
        return NFResponseAPDU::responseWithData(ours ? hex("6F009000") : hex("6A80"));
    }
    std::optional<NFResponseAPDU> handleAPDU(const NFCommandAPDU& command) override {
        if (command.instruction() != 0xCA) return std::nullopt;
        switch (command.p1()) {
            case 1: state_ = 3; ++exchanges_; return NFResponseAPDU::responseWithData(hex("70009000"));
            case 2: state_ = 4; ++exchanges_; return NFResponseAPDU::responseWithData(hex("6A80"));
            default: state_ = 2; return NFResponseAPDU::responseWithData(hex("70006110"));
        }
    }
    void handleDeselect() override {
        state_ = 0;
        hear("agent deselect");
    }
    bool isComplete() const override { return state_ == 3; }
    bool hasError() const override { return state_ == 4; }
    std::shared_ptr<NFValueAddedServiceTransaction> getTransactionEvent() override {
        NFValueAddedServiceTransaction::Information information{
            Value::dictionary({{NFValueAddedServiceTransaction::kMerchantIdKey, Value::data(Bytes{uint8_t(exchanges_)})}}),
            std::nullopt};
        if (state_ == 4) information.result = kestros::Error("GP", 0x6A80, "Get Vas Data request validation failed");
        return NFValueAddedServiceTransaction::initWithDictionary(information);
    }

private:
    void hear(std::string line) {
        std::lock_guard l(lock_);
        heard_->push_back(std::move(line));
    }
    std::mutex lock_;
    Lines* heard_;
    int state_ = 0;
    int exchanges_ = 0;
};

// What the client's callback object heard: "start 7", "selected 7 1", "transactions 7 [1 2!]"
// (merchant numbers, "!" for a failed one).
class Callbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    void didSelectValueAddedService(uint64_t callback, bool selected) override {
        heard.push_back("selected " + std::to_string(callback) + " " + std::to_string(int(selected)));
    }
    void didPerformValueAddedServiceTransactions(
        uint64_t callback, std::vector<std::shared_ptr<NFValueAddedServiceTransaction>> transactions) override {
        std::string line = "transactions " + std::to_string(callback) + " [";
        for (size_t i = 0; i < transactions.size(); ++i) {
            const auto& t = transactions[i];
            if (i) line += " ";
            line += t->merchantId() ? std::to_string(int(t->merchantId()->at(0))) : "?";
            if (!t->didSucceed().value_or(false)) line += "!" + std::to_string(t->error() ? t->error()->code() : 0);
        }
        heard.push_back(line + "]");
    }
    Lines heard;
};

// A reader that sends its commands and then leaves.
class ScriptedReader final : public NFHostCardEmulationDeviceHandleInteface {
public:
    explicit ScriptedReader(std::vector<Bytes> commands) : commands_(commands.begin(), commands.end()) {}
    std::optional<Bytes> readAPDU() override {
        if (commands_.empty()) return std::nullopt;
        Bytes next = commands_.front();
        commands_.pop_front();
        return next;
    }
    bool sendAPDU(const Bytes& data) override {
        sent.push_back(hexOf(data));
        return true;
    }
    Lines sent;

private:
    std::deque<Bytes> commands_;
};

struct Answer {
    std::optional<uint64_t> session;
    NFErrorOrNone error;
    bool answered = false;
};

class NFValueAddedServiceSessionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        manager->setLoyaltyAgentFactory([this] { return std::make_shared<ScriptedAgent>(&agentHeard); });
        manager->start();
        drain();
        connect();
    }
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        drain();
        manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    q::ObjectConnection::Ptr connect(int pid = 5200) {
        auto identity = q::testing::selfIdentity();
        identity.pid = pid;
        identity.startTime = 77;
        identity.program = "loyaltyclient";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        q::testing::setNextClientIdentity(identity);
        auto connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        EXPECT_TRUE(connection);
        connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        connection->setExportedObject<NFHardwareManagerCallbacks>(callbacks);
        connection->resume();
        connections.push_back(connection);
        drain();
        bool answered = false;
        proxy(connection).call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) { answered = true; });
        drain();
        EXPECT_TRUE(answered);
        return connection;
    }
    q::Proxy<NFHardwareManagerInterface> proxy(const q::ObjectConnection::Ptr& c = nullptr) {
        return (c ? c : connections.front())->remoteObjectProxy<NFHardwareManagerInterface>();
    }
    Answer queue(uint64_t callback, size_t cardCount = 1) {
        std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards;
        for (size_t i = 0; i < cardCount; ++i) {
            auto card = NFValueAddedServiceCard::init();
            card->setIdentifier(Bytes{uint8_t(0xA0 + i)});
            cards.push_back(card);
        }
        Answer a;
        proxy().call<&NFHardwareManagerInterface::queueHostCardEmulationSession>(
            callback, cards, [&a](std::optional<uint64_t> s, NFErrorOrNone e) { a = Answer{s, std::move(e), true}; });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    // The completion's error, "none" or "<domain> <code> <description>".
    std::string emulation(bool start, uint64_t session) {
        std::string out = "unanswered";
        auto reply = [&out](std::optional<kestros::Error> e) {
            out = e ? e->domain() + " " + std::to_string(e->code()) + " " + e->localizedDescription() : "none";
        };
        if (start)
            proxy().call<&NFHardwareManagerInterface::startEmulation>(session, reply);
        else
            proxy().call<&NFHardwareManagerInterface::stopEmulation>(session, reply);
        drain();
        return out;
    }
    bool end(uint64_t session) {
        bool answered = false;
        proxy().call<&NFHardwareManagerInterface::endSession>(session, [&answered] { answered = true; });
        drain();
        return answered;
    }
    Lines exchange(std::vector<Bytes> commands) {
        ScriptedReader reader(std::move(commands));
        manager->hostCardEmulationManager()->runHostCardEmulation(
            std::shared_ptr<NFHostCardEmulationDeviceHandleInteface>(&reader, [](auto*) {}), false);
        drain();
        return reader.sent;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    std::vector<q::ObjectConnection::Ptr> connections;
    Lines agentHeard;
};

TEST_F(NFValueAddedServiceSessionTest, ARequestMakesARunningAppletWithTheClientsCards) {
    Answer a = queue(7, 2);
    ASSERT_TRUE(a.session) << (a.error ? a.error->description() : "");
    EXPECT_FALSE(a.error);
    EXPECT_THAT(callbacks->heard, ElementsAre("start 7"));
    EXPECT_THAT(agentHeard, ElementsAre("cards 2"));
    EXPECT_EQ(manager->hostCardEmulationManager()->count(), 1u);
    EXPECT_FALSE(manager->currentSession()) << "never takes the controller";

    // Later cards go to the same agent.
    proxy().call<&NFHardwareManagerInterface::setHostCards>(*a.session,
                                                            std::vector<std::shared_ptr<NFValueAddedServiceCard>>{});
    drain();
    EXPECT_THAT(agentHeard, ElementsAre("cards 2", "cards 0"));
}

TEST_F(NFValueAddedServiceSessionTest, WithoutALoyaltyAgentTheRequestIsRefused) {
    manager->setLoyaltyAgentFactory(nullptr);
    Answer a = queue(7);
    EXPECT_FALSE(a.session);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), kNFResultFeatureNotSupported);
    EXPECT_EQ(manager->hostCardEmulationManager()->count(), 0u);
}

TEST_F(NFValueAddedServiceSessionTest, EachSelectionIsToldAndItsTransactionsAtItsEnd) {
    struct Case {
        const char* name;
        std::vector<Bytes> commands;
        Lines sent;
        Lines heard;  // after "start 7"
    };
    const Case cases[] = {
        {"select, GET VAS DATA, the reader leaves", {kSelectVas, kGetVasData},
         {"6F009000", "70009000"}, {"selected 7 1", "transactions 7 [1]"}},
        {"select, the reader leaves: an empty list", {kSelectVas}, {"6F009000"},
         {"selected 7 1", "transactions 7 []"}},
        {"two GET VAS DATA in one selection: one report", {kSelectVas, kGetVasData, kGetVasData},
         {"6F009000", "70009000", "70009000"}, {"selected 7 1", "transactions 7 [1 2]"}},
        {"a second select reports the first selection and starts anew",
         {kSelectVas, kGetVasData, kSelectVas, kGetVasDataPartial},
         {"6F009000", "70009000", "6F009000", "70006110"},
         {"selected 7 1", "transactions 7 [1]", "selected 7 1", "transactions 7 []"}},
        {"pass data left over is no transaction", {kSelectVas, kGetVasDataPartial},
         {"6F009000", "70006110"}, {"selected 7 1", "transactions 7 []"}},
        {"a refused GET VAS DATA is a failed transaction", {kSelectVas, kGetVasDataRefused},
         {"6F009000", "6A80"}, {"selected 7 1", "transactions 7 [1!27264]"}},
        {"another application's name: refused, yet taken", {kSelectOther, kGetVasData},
         {"6A80", "70009000"}, {"selected 7 1", "transactions 7 [1]"}},
        {"a command not served after a finished exchange records it no second time",
         {kSelectVas, kGetVasData, kGetMoreData, kGetMoreData}, {"6F009000", "70009000", "", ""},
         {"selected 7 1", "transactions 7 [1]"}},
        {"nor a command that does not parse", {kSelectVas, kGetVasData, hex("80CA01")}, {"6F009000", "70009000", ""},
         {"selected 7 1", "transactions 7 [1]"}},
        {"nor after a failed one", {kSelectVas, kGetVasDataRefused, kGetMoreData}, {"6F009000", "6A80", ""},
         {"selected 7 1", "transactions 7 [1!27264]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = queue(7);
        ASSERT_TRUE(a.session);
        callbacks->heard.clear();
        EXPECT_THAT(exchange(c.commands), ElementsAreArray(c.sent));
        EXPECT_THAT(callbacks->heard, ElementsAreArray(c.heard));
        EXPECT_TRUE(end(*a.session));
    }
}

TEST_F(NFValueAddedServiceSessionTest, TheAgentHearsThePaymentFlagBeforeEachSelect) {
    ASSERT_TRUE(queue(7).session);
    agentHeard.clear();
    ScriptedReader reader({kSelectVas, kSelectVas});
    manager->hostCardEmulationManager()->runHostCardEmulation(
        std::shared_ptr<NFHostCardEmulationDeviceHandleInteface>(&reader, [](auto*) {}), true);
    drain();
    EXPECT_THAT(agentHeard, ElementsAre("payment 1", "agent deselect", "payment 1", "agent deselect"));
}

TEST_F(NFValueAddedServiceSessionTest, TheClientSwitchesHostEmulationThroughItsSession) {
    Answer a = queue(7);
    ASSERT_TRUE(a.session);
    auto hce = manager->hostCardEmulationManager();
    EXPECT_EQ(emulation(true, *a.session), "none");
    EXPECT_EQ(hce->emulationCount(), 1u);
    EXPECT_EQ(manager->routingTable().host, 2);
    EXPECT_EQ(emulation(false, *a.session), "none");
    EXPECT_EQ(hce->emulationCount(), 0u);
    EXPECT_EQ(manager->routingTable().host, 0);

    // Not the caller's session, or none: the operations are refused.
    for (uint64_t other : {*a.session + 1000, uint64_t(0)}) {
        EXPECT_EQ(emulation(true, other), "tapnard 12 " + NFResultError(kNFResultInvalidState).localizedDescription());
        EXPECT_EQ(hce->emulationCount(), 0u);
    }
}

TEST_F(NFValueAddedServiceSessionTest, ARefusedSwitchIsAnUnknownErrorAndLeavesTheSessionInactive) {
    Answer a = queue(7);
    Answer b = queue(8);
    ASSERT_TRUE(a.session && b.session);
    auto hce = manager->hostCardEmulationManager();
    // The controller refuses the new routing table.
    DriverSimulator::shared().refuseNextConfigurations(1);
    EXPECT_EQ(emulation(true, *a.session), "tapnard 6 Unknown Error");
    EXPECT_EQ(hce->emulationCount(), 0u);
    EXPECT_EQ(manager->routingTable().host, 0);

    ASSERT_EQ(emulation(true, *b.session), "none");
    EXPECT_TRUE(end(*a.session));
    EXPECT_EQ(hce->emulationCount(), 1u) << "an inactive session stops nothing at its end";
    EXPECT_EQ(manager->routingTable().host, 2);
}

TEST_F(NFValueAddedServiceSessionTest, EndingStopsTheEmulationOnceAndLeavesTheManager) {
    Answer a = queue(7);
    Answer b = queue(8);
    ASSERT_TRUE(a.session && b.session);
    auto hce = manager->hostCardEmulationManager();
    ASSERT_EQ(emulation(true, *a.session), "none");
    ASSERT_EQ(emulation(true, *b.session), "none");
    EXPECT_EQ(hce->emulationCount(), 2u);
    callbacks->heard.clear();

    EXPECT_TRUE(end(*a.session));
    EXPECT_EQ(hce->emulationCount(), 1u);
    EXPECT_EQ(hce->count(), 1u);
    EXPECT_EQ(manager->routingTable().host, 2) << "the other client still wants it";
    EXPECT_TRUE(end(*a.session)) << "a second end is answered";
    EXPECT_EQ(hce->emulationCount(), 1u) << "and stops nothing";
    EXPECT_TRUE(logs().contains("Already ended"));
    EXPECT_EQ(emulation(false, *a.session).substr(0, 10), "tapnard 12");

    // The last applet's removal switches host emulation off whatever the count.
    EXPECT_TRUE(end(*b.session));
    EXPECT_EQ(hce->count(), 0u);
    EXPECT_EQ(manager->routingTable().host, 0);
    EXPECT_THAT(callbacks->heard, IsEmpty()) << "no end callback";
}

TEST_F(NFValueAddedServiceSessionTest, AClientThatGoesEndsItsSession) {
    Answer a = queue(7);
    ASSERT_TRUE(a.session);
    ASSERT_EQ(emulation(true, *a.session), "none");
    connections.front()->invalidate();
    drain();
    EXPECT_EQ(manager->hostCardEmulationManager()->count(), 0u);
    EXPECT_EQ(manager->routingTable().host, 0);
}

TEST_F(NFValueAddedServiceSessionTest, TheClientHearsOfOneTransactionAfterTheReaderLeaves) {
    Answer a = queue(7);
    ASSERT_TRUE(a.session);
    ASSERT_EQ(emulation(true, *a.session), "none");
    callbacks->heard.clear();
    ASSERT_TRUE(DriverSimulator::shared().readerArrives({kSelectVas, kGetVasData}));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    Lines responses;
    for (const auto& r : DriverSimulator::shared().readerResponses()) responses.push_back(hexOf(r));
    EXPECT_THAT(responses, ElementsAre("6F009000", "70009000"));
    EXPECT_THAT(callbacks->heard, ElementsAre("selected 7 1", "transactions 7 [1]"));
    EXPECT_TRUE(end(*a.session));
}

// The manager never starts a loyalty session as it starts a queued one, so its end must not stop
// the activity that a payment reported meanwhile through the same activity client.
TEST_F(NFValueAddedServiceSessionTest, AnUnstartedSessionsEndStopsNoRunningPaymentActivity) {
    kestros::nfc::krx_testing::reset();
    auto activity = NFCoreBriselWrapper::sharedCoreBriselWrapper();
    auto client = kestros::nfc::KRXClient::sharedInstanceWithClientRepresentation(
        NFCoreBriselWrapper::kClientRepresentation, nullptr);
    ASSERT_TRUE(client);
    ASSERT_TRUE(activity->willStartPaymentActivity());
    Answer a = queue(7);
    ASSERT_TRUE(a.session);
    EXPECT_TRUE(end(*a.session));
    EXPECT_EQ(client->runningActivities(0), 1);
    for (const auto& call : kestros::nfc::krx_testing::calls()) EXPECT_NE(call.operation, "activityStopped");
    EXPECT_TRUE(activity->didEndPaymentActivity());
    EXPECT_EQ(client->runningActivities(0), 0);
}

// ---- the payment activity, on a session of its own ---------------------------------------------

class NFValueAddedServiceSessionActivityTest : public kestros::testing::DeviceTest {};

TEST_F(NFValueAddedServiceSessionActivityTest, TheStartAndTheEndOfAnUnendedSessionAreReported) {
    Lines heard;
    auto queue = kestros::dispatch::Queue::createSerial("vas-test");
    auto session = std::make_shared<NFValueAddedServiceSession>(
        std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 1), queue,
        std::make_shared<ScriptedAgent>(&heard));
    session->setPaymentActivityReports([&heard] { heard.push_back("activity start"); },
                                       [&heard] { heard.push_back("activity end"); });
    EXPECT_EQ(session->initialRoutingMode(), 4u);
    EXPECT_TRUE(session->willStartSession());
    session->endSession(nullptr);
    drain();
    session->didEndSession(std::nullopt);
    session->endSession(nullptr);
    drain();
    EXPECT_THAT(heard, ElementsAre("activity start", "activity end"));

    // Without a reported start, an end reports nothing.
    heard.clear();
    auto unstarted = std::make_shared<NFValueAddedServiceSession>(
        std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 2), queue,
        std::make_shared<ScriptedAgent>(&heard));
    unstarted->setPaymentActivityReports([&heard] { heard.push_back("activity start"); },
                                         [&heard] { heard.push_back("activity end"); });
    unstarted->endSession(nullptr);
    drain();
    EXPECT_THAT(heard, IsEmpty());
}

// ---- on worker threads ------------------------------------------------------------------------

// The exchange runs on its own thread while the client sets cards, switches emulation and ends the
// session on the work queue: none waits for the other, and the end leaves nothing behind.
class NFValueAddedServiceSessionThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario);
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        manager->setLoyaltyAgentFactory([this] { return std::make_shared<ScriptedAgent>(&agentHeard); });
        manager->start();
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        manager->stop();
        manager.reset();
        q::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    template <class F>
    bool waitFor(F done) {
        std::unique_lock l(m);
        return changed.wait_for(l, std::chrono::seconds(20), done);
    }
    void note(const std::function<void()>& f) {
        std::lock_guard l(m);
        f();
        changed.notify_all();
    }
    // Polls what changes on the daemon's own threads, bounded.
    template <class F>
    bool eventually(F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    std::shared_ptr<NFHardwareManager> manager;
    q::ObjectConnection::Ptr connection;
    Lines agentHeard;
    std::mutex m;
    std::condition_variable changed;
};

TEST_F(NFValueAddedServiceSessionThreadedTest, AReaderInTheFieldHoldsUpNoneOfTheClientsOperations) {
    auto identity = q::testing::selfIdentity();
    identity.pid = 5300;
    identity.startTime = 77;
    identity.program = "loyaltyclient";
    identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
    q::testing::setNextClientIdentity(identity);
    connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
    ASSERT_TRUE(connection);
    connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
    connection->resume();
    auto proxy = connection->remoteObjectProxy<NFHardwareManagerInterface>();

    std::optional<uint64_t> session;
    bool queued = false, started = false, ended = false;
    proxy.call<&NFHardwareManagerInterface::queueHostCardEmulationSession>(
        uint64_t(9), std::vector<std::shared_ptr<NFValueAddedServiceCard>>{},
        [&](std::optional<uint64_t> s, NFErrorOrNone) { note([&] { session = s, queued = true; }); });
    ASSERT_TRUE(waitFor([&] { return queued; }));
    ASSERT_TRUE(session);
    proxy.call<&NFHardwareManagerInterface::startEmulation>(*session, [&](std::optional<kestros::Error> e) {
        note([&] { started = !e; });
    });
    ASSERT_TRUE(waitFor([&] { return started; }));

    std::vector<Bytes> commands = {kSelectVas};
    for (int i = 0; i < 50; ++i) commands.push_back(i % 2 ? kGetVasData : kGetVasDataPartial);
    ASSERT_TRUE(DriverSimulator::shared().readerArrives(commands));
    // The selection is answered: the exchange runs while the client goes on.
    ASSERT_TRUE(eventually([] { return !DriverSimulator::shared().readerResponses().empty(); }));
    for (int i = 0; i < 20; ++i)
        proxy.call<&NFHardwareManagerInterface::setHostCards>(*session,
                                                              std::vector<std::shared_ptr<NFValueAddedServiceCard>>{});
    proxy.call<&NFHardwareManagerInterface::endSession>(*session, [&] { note([&] { ended = true; }); });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    DriverSimulator::shared().waitUntilDelivered();

    auto hce = manager->hostCardEmulationManager();
    EXPECT_TRUE(eventually([&] { return hce->count() == 0 && manager->routingTable().host == 0; }));
    EXPECT_EQ(hce->emulationCount(), 0u);
}

}  // namespace
}  // namespace tapnard
