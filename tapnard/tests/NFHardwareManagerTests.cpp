// The hardware manager's service in one process: the in-process transport, clients with chosen
// entitlements, the simulated controller behind the real driver wrapper, the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;

constexpr const char* kMissingEntitlement = "missing entitlement: com.quillon.tapnard.hwmanager";
// The device-information key of the NFC antenna.
constexpr const char* kHasAntennaKey = "OXRhH6MRha94nusLisS/Gw";

TEST(NFResultCodeTest, EveryCodeHasItsTextAndUnknownCodesReadAsQuestionMark) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Success"},           {3, "Aborted"},
        {12, "Invalid State"},    {14, "Feature Not Supported"},
        {15, "Stack Error"},      {16, "Commmand Error"},
        {21, "Connection Closed"}, {27, "Security Not Initialized"},
        {28, "?"},                {100, "?"},
        {0xFFFFFFFFu, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(NFResultCodeText(c.code), c.text);
        const kestros::Error e = NFResultError(c.code);
        EXPECT_EQ(e.domain(), "tapnard");
        EXPECT_EQ(e.code(), int64_t(c.code));
        EXPECT_EQ(e.localizedDescription(), c.text);
    }
    const kestros::Error notUp = NFSecureElementNotInitializedError();
    EXPECT_EQ(notUp.domain(), "nf.fwk");
    EXPECT_EQ(notUp.code(), 0);
    EXPECT_EQ(notUp.localizedDescription(), "eSE not initialized");
}

class ClientCallbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t callback, std::string identifier,
                                                                    bool restricted) override {
        heard.emplace_back(std::move(identifier), restricted);
        heardBy.push_back(callback);
    }
    std::vector<std::pair<std::string, bool>> heard;
    // The registered object each call named.
    std::vector<uint64_t> heardBy;
};

struct Client {
    q::ObjectConnection::Ptr connection;
    std::shared_ptr<ClientCallbacks> callbacks = std::make_shared<ClientCallbacks>();
    bool invalid = false;
    q::Proxy<NFHardwareManagerInterface> proxy() {
        return connection->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>([this](const kestros::Error&) {
            invalid = true;
        });
    }
};

class NFHardwareManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kHasAntennaKey, Value(true));
        makeManager();
    }
    void makeManager() {
        if (manager) manager->stop();
        drain();
        manager = NFHardwareManager::init();
        manager->start();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients)
            if (c->connection) c->connection->invalidate();
        drain();
        clients.clear();
        manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // A client with an invented pid (a real process must not lend its entitlements).
    Client& connect(Value entitlements) {
        auto identity = q::testing::selfIdentity();
        identity.pid = 4700 + int(clients.size());
        identity.startTime = 77;
        identity.program = "wristclient";
        identity.entitlements = std::move(entitlements);
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        EXPECT_TRUE(client->connection);
        Client* raw = client.get();
        client->connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        client->connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        client->connection->setExportedObject<NFHardwareManagerCallbacks>(client->callbacks);
        client->connection->setInvalidationHandler([raw] { raw->invalid = true; });
        client->connection->resume();
        clients.push_back(std::move(client));
        drain();
        return *clients.back();
    }
    Client& connectEntitled() {
        return connect(Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}}));
    }

    // The client's controller information, none when it got no answer.
    std::optional<std::shared_ptr<NFHardwareControllerInfo>> controllerInfoOf(Client& client) {
        std::optional<std::shared_ptr<NFHardwareControllerInfo>> got;
        client.proxy().call<&NFHardwareManagerInterface::controllerInfo>(
            [&](std::shared_ptr<NFHardwareControllerInfo> info, NFErrorOrNone error) {
                EXPECT_FALSE(error);
                got = std::move(info);
            });
        drain();
        return got;
    }
    NFErrorOrNone setFieldDetect(Client& client, bool enabled) {
        std::optional<NFErrorOrNone> got;
        client.proxy().call<&NFHardwareManagerInterface::setFieldDetectEnabled>(
            enabled, [&](NFErrorOrNone error) { got = std::move(error); });
        drain();
        EXPECT_TRUE(got) << "no answer";
        return got ? *got : std::nullopt;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(NFHardwareManagerTest, AClientWithoutTheEntitlementIsRefusedBeforeTheControllerIsTouched) {
    const Value refused[] = {
        Value::dictionary({}),
        Value::dictionary({{kNFHardwareManagerEntitlement, Value(false)}}),
        Value::dictionary({{kNFHardwareManagerEntitlement, Value("true")}}),
        Value::dictionary({{kNFHardwareManagerEntitlement, Value(int64_t(1))}}),
    };
    for (const auto& entitlements : refused) {
        SCOPED_TRACE(entitlements.description());
        logs().clear();
        const int pid = 4700 + int(clients.size());
        Client& client = connect(entitlements);
        EXPECT_FALSE(controllerInfoOf(client)) << "a refused client is not answered";
        EXPECT_TRUE(client.invalid);
        EXPECT_TRUE(logs().contains("PID " + std::to_string(pid) + " " + kMissingEntitlement))
            << ::testing::PrintToString(logs().messages());
    }
    EXPECT_EQ(DriverSimulator::shared().counts().open, 0u);
    EXPECT_FALSE(manager->didLoadHardware());

    Client& entitled = connectEntitled();
    auto info = controllerInfoOf(entitled);
    ASSERT_TRUE(info && *info);
    EXPECT_TRUE(manager->didLoadHardware());
    EXPECT_EQ(DriverSimulator::shared().counts().open, 1u);
}

TEST_F(NFHardwareManagerTest, AFailedLoadRefusesTheClientAndTheNextConnectionLoadsAgain) {
    struct Case {
        void (*fault)();
        const char* logged;
    };
    const Case faults[] = {
        {[] { DriverSimulator::shared().failNextOpens(1); }, "Failed to open session"},
        {[] { DriverSimulator::shared().refuseNextConfigurations(1); }, "Failed to set routing mode"},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.logged);
        logs().clear();
        c.fault();
        Client& refused = connectEntitled();
        EXPECT_FALSE(controllerInfoOf(refused));
        EXPECT_TRUE(refused.invalid);
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_TRUE(logs().contains("Hardware not available"));
        EXPECT_FALSE(manager->didLoadHardware());
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded()) << "a failed load leaves no session open";
    }

    Client& second = connectEntitled();
    auto info = controllerInfoOf(second);
    ASSERT_TRUE(info && *info) << "the second attempt loads and serves the client";
    const auto& scenario = DriverSimulator::shared().scenario();
    EXPECT_EQ((*info)->firmwareVersion(), scenario.controller.firmwareVersion);
    EXPECT_EQ((*info)->siliconVersion(), scenario.controller.siliconVersion);
    EXPECT_TRUE(manager->didLoadHardware());
    EXPECT_EQ(kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXVersionInfo:").size(), 1u);

    // Loaded once: a third client is not another load.
    const uint32_t opens = DriverSimulator::shared().counts().open;
    Client& third = connectEntitled();
    ASSERT_TRUE(controllerInfoOf(third));
    EXPECT_EQ(DriverSimulator::shared().counts().open, opens);
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded()) << "the load closes the session it opened";
}

TEST_F(NFHardwareManagerTest, InformationOperationsAnswerWhatTheLoadRead) {
    Client& client = connectEntitled();
    ASSERT_TRUE(controllerInfoOf(client));

    bool boosterAnswered = false;
    client.proxy().call<&NFHardwareManagerInterface::boosterInfo>(
        [&](std::shared_ptr<NFHardwareBoosterInfo> info, NFErrorOrNone error) {
            boosterAnswered = true;
            EXPECT_FALSE(error);
            EXPECT_EQ(info != nullptr, DriverSimulator::shared().scenario().booster);
        });
    std::vector<std::shared_ptr<NFHardwareSecureElementInfo>> elements;
    client.proxy().call<&NFHardwareManagerInterface::secureElements>(
        [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>> all) { elements = std::move(all); });
    drain();
    EXPECT_TRUE(boosterAnswered);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->OSVersion(), DriverSimulator::shared().scenario().secureElement.osVersion);

    struct Case {
        uint32_t failedOpens, failedReads;
        std::optional<int64_t> code;
    };
    for (const Case c : {Case{0, 0, std::nullopt}, Case{1, 0, kNFResultInvalidState},
                         Case{0, 1, kNFResultFeatureNotSupported}}) {
        SCOPED_TRACE(testing::Message() << c.failedOpens << " failed opens, " << c.failedReads << " failed reads");
        DriverSimulator::shared().failNextOpens(c.failedOpens);
        DriverSimulator::shared().failNextQueries(c.failedReads);
        std::optional<std::pair<std::optional<Value>, NFErrorOrNone>> got;
        client.proxy().call<&NFHardwareManagerInterface::rfSettings>(
            [&](std::optional<Value> settings, NFErrorOrNone error) { got.emplace(std::move(settings), std::move(error)); });
        drain();
        ASSERT_TRUE(got);
        if (c.code) {
            ASSERT_TRUE(got->second);
            EXPECT_EQ(got->second->code(), *c.code);
            EXPECT_FALSE(got->first);
        } else {
            EXPECT_FALSE(got->second);
            EXPECT_TRUE(got->first && got->first->isDictionary());
        }
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded()) << "the read closes its session";
    }
}

TEST_F(NFHardwareManagerTest, TheFieldDetectSwitchIsAppliedAndStoredAndAFailureLeavesNoSessionOpen) {
    Client& client = connectEntitled();
    ASSERT_TRUE(controllerInfoOf(client));

    EXPECT_FALSE(setFieldDetect(client, true));
    EXPECT_TRUE(kestros::prefs::UserDefaults::standard().boolForKey(kNFFieldDetectPreferenceKey));
    EXPECT_TRUE(manager->fieldDetectEnabled());
    EXPECT_TRUE(DriverSimulator::shared().stackLoaded()) << "detection holds a driver session";
    ASSERT_FALSE(DriverSimulator::shared().configurations().empty());
    EXPECT_TRUE(DriverSimulator::shared().configurations().back().fieldDetect);

    EXPECT_FALSE(setFieldDetect(client, false));
    EXPECT_FALSE(kestros::prefs::UserDefaults::standard().boolForKey(kNFFieldDetectPreferenceKey));
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded());

    // The controller refuses: the switch stays off and the session opened for it is closed.
    DriverSimulator::shared().refuseNextConfigurations(1);
    auto error = setFieldDetect(client, true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kNFResultStackError);
    EXPECT_TRUE(logs().contains("Failed to set field detect = 1"));
    EXPECT_FALSE(kestros::prefs::UserDefaults::standard().boolForKey(kNFFieldDetectPreferenceKey));
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);

    // Asking again works: nothing was left half done.
    EXPECT_FALSE(setFieldDetect(client, true));
    EXPECT_TRUE(manager->fieldDetectEnabled());
    EXPECT_FALSE(setFieldDetect(client, false));
}

TEST_F(NFHardwareManagerTest, TheFieldDetectSwitchIsRefusedWithoutAnAntenna) {
    kestros::device::setAnswerForTests(kHasAntennaKey, Value(false));
    makeManager();
    Client& client = connectEntitled();
    ASSERT_TRUE(controllerInfoOf(client));
    const uint32_t configurations = uint32_t(DriverSimulator::shared().configurations().size());
    auto error = setFieldDetect(client, true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kNFResultFeatureNotSupported);
    EXPECT_TRUE(logs().contains("Device does not have antenna"));
    EXPECT_FALSE(kestros::prefs::UserDefaults::standard().boolForKey(kNFFieldDetectPreferenceKey));
    EXPECT_EQ(DriverSimulator::shared().configurations().size(), configurations);
}

TEST_F(NFHardwareManagerTest, TheDelayedWakeClosesItsSessionOneSecondAfterTheDelay) {
    Client& client = connectEntitled();
    ASSERT_TRUE(controllerInfoOf(client));
    for (int seconds : {0, 255}) {
        SCOPED_TRACE(seconds);
        bool answered = false;
        client.proxy().call<&NFHardwareManagerInterface::triggerDelayedWake>(uint8_t(seconds), [&](NFErrorOrNone error) {
            EXPECT_FALSE(error);
            answered = true;
        });
        drain();
        EXPECT_TRUE(answered) << "the answer does not wait for the delay";
        EXPECT_TRUE(logs().contains("Delaying session close for " + std::to_string(seconds + 1) + " seconds"));
        ASSERT_FALSE(DriverSimulator::shared().delayedWakes().empty());
        EXPECT_EQ(DriverSimulator::shared().delayedWakes().back(), uint8_t(seconds));
        advance(std::chrono::seconds(seconds + 1) - std::chrono::milliseconds(1));
        EXPECT_TRUE(DriverSimulator::shared().stackLoaded());
        advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded());
    }

    DriverSimulator::shared().failNextOpens(1);
    std::optional<int64_t> code;
    client.proxy().call<&NFHardwareManagerInterface::triggerDelayedWake>(uint8_t(3), [&](NFErrorOrNone error) {
        if (error) code = error->code();
    });
    drain();
    EXPECT_EQ(code, kNFResultStackError);
}

TEST_F(NFHardwareManagerTest, ClosingAConnectionRemovesItsCallbackObjects) {
    Client& leaving = connectEntitled();
    Client& staying = connectEntitled();
    leaving.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));
    leaving.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));  // the same object
    staying.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(9));
    drain();
    EXPECT_EQ(manager->callbackHandlerCount(), 2u);

    manager->workQueue()->async([m = manager] { m->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, false); });
    drain();
    using Heard = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(leaving.callbacks->heard, (Heard{{"embedded", false}}));
    EXPECT_EQ(staying.callbacks->heard, (Heard{{"embedded", false}}));

    leaving.connection->invalidate();
    drain();
    EXPECT_TRUE(logs().contains("Removing listener"));
    EXPECT_EQ(manager->callbackHandlerCount(), 1u);

    manager->workQueue()->async([m = manager] { m->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, false); });
    drain();
    EXPECT_EQ(leaving.callbacks->heard.size(), 1u);
    EXPECT_EQ(staying.callbacks->heard.size(), 2u);

    EXPECT_EQ(manager->connectionCount(), 1u) << "the closed connection is forgotten";

    staying.proxy().call<&NFHardwareManagerInterface::unregisterForCallbacks>(uint64_t(9));
    drain();
    EXPECT_EQ(manager->callbackHandlerCount(), 0u);
}

TEST_F(NFHardwareManagerTest, EachCallbackObjectOfOneConnectionHearsEachCallOnceUnderItsOwnIdentifier) {
    Client& client = connectEntitled();
    auto proxy = client.proxy();
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(8));
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));  // the same object again
    drain();
    EXPECT_EQ(manager->callbackHandlerCount(), 2u);

    manager->workQueue()->async([m = manager] { m->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, false); });
    drain();
    auto sorted = [](std::vector<uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(client.callbacks->heardBy), (std::vector<uint64_t>{7, 8})) << "one call for each object";

    proxy.call<&NFHardwareManagerInterface::unregisterForCallbacks>(uint64_t(8));
    drain();
    client.callbacks->heardBy.clear();
    manager->workQueue()->async([m = manager] { m->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, true); });
    drain();
    EXPECT_EQ(client.callbacks->heardBy, (std::vector<uint64_t>{7})) << "the other registration stays";
    EXPECT_EQ(client.callbacks->heard.back(), std::make_pair(std::string("embedded"), true));
}

TEST_F(NFHardwareManagerTest, AnInterruptedConnectionLosesItsCallbackObjectsAndMayRegisterAgain) {
    Client& client = connectEntitled();
    client.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(3));
    drain();
    ASSERT_EQ(manager->callbackHandlerCount(), 1u);

    q::testing::interruptPeerOf(client.connection->qpcConnection());
    drain();
    EXPECT_TRUE(logs().contains("Removing listener"));
    EXPECT_EQ(manager->callbackHandlerCount(), 0u);
    EXPECT_EQ(manager->connectionCount(), 1u);

    client.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(3));
    drain();
    EXPECT_EQ(manager->callbackHandlerCount(), 1u);
    manager->workQueue()->async([m = manager] { m->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, false); });
    drain();
    EXPECT_EQ(client.callbacks->heard.size(), 1u);
}

// The same service on worker threads: clients that connect, ask and leave at once share the
// connection queue, the work queue and the manager's lock.
class NFHardwareManagerThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario);
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kHasAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        manager->start();
    }
    void TearDown() override {
        manager->stop();
        manager.reset();
        q::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<NFHardwareManager> manager;
};

TEST_F(NFHardwareManagerThreadedTest, ClientsConnectingAtOnceLoadTheHardwareOnceAndAreAllServed) {
    constexpr int kClients = 6;
    std::mutex m;
    std::condition_variable changed;
    int answered = 0, closed = 0;
    std::vector<q::ObjectConnection::Ptr> connections;
    for (int i = 0; i < kClients; ++i) {
        auto identity = q::testing::selfIdentity();
        identity.pid = 4900 + i;
        identity.startTime = 77;
        identity.program = "wristclient";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        q::testing::setNextClientIdentity(identity);
        auto c = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        ASSERT_TRUE(c);
        c->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        c->setInvalidationHandler([&] {
            std::lock_guard l(m);
            ++closed;
            changed.notify_all();
        });
        c->resume();
        auto proxy = c->remoteObjectProxy<NFHardwareManagerInterface>();
        proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(i));
        proxy.call<&NFHardwareManagerInterface::controllerInfo>(
            [&](std::shared_ptr<NFHardwareControllerInfo> info, NFErrorOrNone) {
                std::lock_guard l(m);
                if (info) ++answered;
                changed.notify_all();
            });
        connections.push_back(std::move(c));
    }
    {
        std::unique_lock l(m);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(20), [&] { return answered == kClients; }));
    }
    EXPECT_EQ(DriverSimulator::shared().counts().open, 1u) << "one load for every first connection";
    for (auto& c : connections) c->invalidate();
    {
        std::unique_lock l(m);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(20), [&] { return closed == kClients; }));
    }
    // The server's ends of the connections close on their own threads and clean up on the work
    // queue: poll it there, bounded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (manager->callbackHandlerCount() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(manager->callbackHandlerCount(), 0u);
}

}  // namespace
}  // namespace tapnard
