// The hardware manager's side of the controller in one process: the simulated controller behind
// the real driver wrapper, clients over the in-process transport, the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFSession.h"
#include "tapnard/HardwareManager/NFSessionSecureElementEvents.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::nfc::NFRoutingTable;
using kestros::plist::Value;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr char kFieldOn[] = "com.quillon.fjordel.field.on";
constexpr char kFieldOff[] = "com.quillon.fjordel.field.off";

class Callbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t, std::string identifier, bool restricted) override {
        heard.push_back("restricted " + identifier + " " + std::to_string(int(restricted)));
    }
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t callback, bool present) override {
        heard.push_back("field " + std::to_string(callback) + " " + std::to_string(int(present)));
    }
    void callbackDidDetectTechnology(uint64_t callback, uint32_t, uint32_t) override {
        heard.push_back("tech " + std::to_string(callback));
    }
    Lines heard;
};

// The daemon's own session holding the controller: records the events it takes and whether the
// field-on notification had been posted when it heard of the field.
class RecordingSession final : public NFContactlessUICCSession {
public:
    RecordingSession(Lines* steps, kestros::dispatch::QueuePtr workQueue, uint32_t mode, int fieldOnToken)
        : NFContactlessUICCSession(std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 0),
                                   std::move(workQueue)),
          steps_(steps),
          mode_(mode),
          fieldOnToken_(fieldOnToken) {}
    uint32_t initialRoutingMode() const override { return mode_; }
    void handleFieldChanged(bool present) override {
        int changed = 0;
        kestros::notify::notify_check(fieldOnToken_, &changed);
        steps_->push_back("session field " + std::to_string(int(present)) + " posted " + std::to_string(changed));
    }
    bool handleSelectEvent(const std::string& aid) override {
        steps_->push_back("session select " + aid);
        return true;
    }
    void didEndSession(const NFErrorOrNone& error) override {
        NFContactlessUICCSession::didEndSession(error);
        steps_->push_back("session end");
    }

private:
    Lines* steps_;
    uint32_t mode_;
    int fieldOnToken_;
};

class NFHardwareManagerEventsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        ASSERT_EQ(kestros::notify::notify_register_check(kFieldOn, &fieldOnToken), kestros::notify::NOTIFY_STATUS_OK);
        ASSERT_EQ(kestros::notify::notify_register_check(kFieldOff, &fieldOffToken), kestros::notify::NOTIFY_STATUS_OK);
        int ignored = 0;
        kestros::notify::notify_check(fieldOnToken, &ignored);
        kestros::notify::notify_check(fieldOffToken, &ignored);
    }
    // Device answers that the manager reads when it is made are set before this.
    void startManager() {
        manager = NFHardwareManager::init();
        manager->start();
        drain();
        client = connect();
    }
    void TearDown() override {
        if (client) client->invalidate();
        drain();
        if (manager) manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    q::ObjectConnection::Ptr connect() {
        auto identity = q::testing::selfIdentity();
        identity.pid = 5200;
        identity.startTime = 77;
        identity.program = "wristclient";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        q::testing::setNextClientIdentity(identity);
        auto c = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        EXPECT_TRUE(c);
        c->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        c->setExportedInterface(NFHardwareManagerCallbacksInterface());
        c->setExportedObject<NFHardwareManagerCallbacks>(callbacks);
        c->resume();
        drain();
        bool answered = false;
        c->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) { answered = true; });
        drain();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(manager->didLoadHardware());
        return c;
    }
    q::Proxy<NFHardwareManagerInterface> proxy() { return client->remoteObjectProxy<NFHardwareManagerInterface>(); }
    std::optional<uint64_t> queueFieldDetect(uint64_t callback) {
        std::optional<uint64_t> out;
        proxy().call<&NFHardwareManagerInterface::queueFieldDetectSession>(
            callback, [&](std::optional<uint64_t> session, NFErrorOrNone) { out = session; });
        drain();
        return out;
    }
    std::shared_ptr<RecordingSession> queueRecording(uint32_t mode) {
        auto s = std::make_shared<RecordingSession>(&steps, manager->workQueue(), mode, fieldOnToken);
        manager->_queueSession(s, nullptr, [](std::optional<uint64_t>, bool, NFErrorOrNone) {});
        drain();
        return s;
    }
    bool onWork(const std::function<bool()>& f) { return manager->workQueue()->syncValue(f); }
    bool routingIs(NFRoutingTable want) {
        auto t = manager->routingTable();
        return t.embedded == want.embedded && t.uicc == want.uicc && t.host == want.host;
    }
    size_t configurationCount() { return DriverSimulator::shared().configurations().size(); }
    NFRoutingTable lastConfiguration() { return DriverSimulator::shared().configurations().back().table; }
    void field(bool present) {
        ASSERT_TRUE(DriverSimulator::shared().fieldChanged(present));
        DriverSimulator::shared().waitUntilDelivered();
        drain();
        // A loss is believed only once it lasted.
        if (!present) advance(milliseconds(300));
    }
    bool posted(int token) {
        int changed = 0;
        kestros::notify::notify_check(token, &changed);
        return changed != 0;
    }
    size_t ceEnableCount() {
        size_t n = 0;
        for (const auto& r : kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("updateStats:reset:"))
            if (r.params.description().find("totalCEEnable") != std::string::npos) ++n;
        return n;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    q::ObjectConnection::Ptr client;
    Lines steps;
    int fieldOnToken = -1;
    int fieldOffToken = -1;
};

// ---- routing ------------------------------------------------------------------------------------

TEST_F(NFHardwareManagerEventsTest, RoutingModesGiveTheirTablesAndActiveRoutingHoldsOneDriverSession) {
    startManager();
    struct Case {
        uint32_t mode;
        NFRoutingTable want;
        int32_t sessions;
    };
    // Tables are {embedded, uicc, host}; "keep" modes keep the host of the case before.
    const std::vector<Case> cases = {
        {5, {2, 0, 2}, 1}, {2, {2, 0, 2}, 1}, {1, {1, 0, 0}, 1}, {4, {0, 0, 2}, 1},
        {3, {0, 2, 2}, 1}, {2, {2, 0, 2}, 1}, {0, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        EXPECT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(c.mode); }));
        EXPECT_TRUE(routingIs(c.want));
        EXPECT_EQ(manager->driverWrapper()->sessionCount(), c.sessions);
    }
    EXPECT_FALSE(manager->driverWrapper()->isDriverOpen());
}

TEST_F(NFHardwareManagerEventsTest, CardEmulationIsCountedAndTheSameModeTwiceOnlyLogs) {
    startManager();
    const size_t before = ceEnableCount();
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(5); }));
    EXPECT_EQ(ceEnableCount(), before + 1);
    const size_t configured = configurationCount();
    logs().clear();
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(5); }));
    EXPECT_EQ(configurationCount(), configured);
    EXPECT_TRUE(logs().contains("Routing se = 2, host = 2, uicc = 0"));
    EXPECT_EQ(ceEnableCount(), before + 1);
    // Wired mode does not emulate a card.
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(1); }));
    EXPECT_EQ(ceEnableCount(), before + 1);
}

TEST_F(NFHardwareManagerEventsTest, ARefusedRoutingChangeClosesOnlyTheDriverSessionItOpened) {
    startManager();
    // From all off: the session opened for routing is given back.
    DriverSimulator::shared().refuseNextConfigurations(1);
    EXPECT_FALSE(onWork([&] { return manager->setSecureElementRoutingMode(5); }));
    EXPECT_TRUE(logs().contains("Failed to change mode"));
    EXPECT_TRUE(routingIs({0, 0, 0}));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
    // While routing holds its session: the refusal keeps it (the table still routes).
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(1); }));
    DriverSimulator::shared().refuseNextConfigurations(1);
    EXPECT_FALSE(onWork([&] { return manager->setSecureElementRoutingMode(5); }));
    EXPECT_TRUE(routingIs({1, 0, 0}));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 1);
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(0); }));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
}

TEST_F(NFHardwareManagerEventsTest, FieldDetectionHoldsOneSessionAndARefusalLeavesNoneBehind) {
    startManager();
    DriverSimulator::shared().refuseNextConfigurations(1);
    EXPECT_FALSE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    EXPECT_FALSE(manager->fieldDetectEnabled());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);

    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    const size_t configured = configurationCount();
    EXPECT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    EXPECT_EQ(configurationCount(), configured) << "the second switch-on touched the driver";
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 1);
    // A refused switch-off opened nothing and closes nothing.
    DriverSimulator::shared().refuseNextConfigurations(1);
    EXPECT_FALSE(onWork([&] { return manager->setFieldDetectEnabled(false); }));
    EXPECT_TRUE(manager->fieldDetectEnabled());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 1);
    EXPECT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(false); }));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
}

TEST_F(NFHardwareManagerEventsTest, HostEmulationIsRefusedOnlyWhileTheEmbeddedElementEmulatesInAField) {
    startManager();
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(2); }));
    field(true);
    EXPECT_FALSE(onWork([&] { return manager->setHostEmulationEnabled(true); }));
    EXPECT_TRUE(logs().contains(
        "Host Card Emulation can not be modified while SE emulation is active and field is present: requested change= 1"));
    EXPECT_TRUE(routingIs({2, 0, 0}));
    field(false);
    EXPECT_TRUE(onWork([&] { return manager->setHostEmulationEnabled(true); }));
    EXPECT_TRUE(routingIs({2, 0, 2}));
    EXPECT_TRUE(onWork([&] { return manager->setHostEmulationEnabled(true); }));
    EXPECT_TRUE(onWork([&] { return manager->setHostEmulationEnabled(false); }));
    EXPECT_TRUE(routingIs({2, 0, 0}));
}

// ---- driver flags -------------------------------------------------------------------------------

TEST_F(NFHardwareManagerEventsTest, DriverFlagsComeFromTheControllerDomainAndAPDULoggingOnlyOnInternalBuilds) {
    startManager();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Value>> prefs;
        bool internal;
        int32_t flags;
    };
    const std::vector<Case> cases = {
        {"none", {}, false, 0},
        {"nci and api", {{"LogNCI", Value(true)}, {"LogAPI", Value(true)}}, false, 0x0C},
        {"apdu, customer build", {{"LogAPDU", Value(true)}}, false, 0},
        {"apdu, internal build", {{"LogAPDU", Value(true)}}, true, 0x10},
        {"rf 1", {{"LogRF", Value(int64_t(1))}}, false, 0x02},
        {"rf 2", {{"LogRF", Value(int64_t(2))}}, false, 0x01},
        {"rf 3", {{"LogRF", Value(int64_t(3))}}, false, 0x80},
        {"rf 4", {{"LogRF", Value(int64_t(4))}}, false, 0x83},
        {"rf 5", {{"LogRF", Value(int64_t(5))}}, false, 0},
        {"ce 1", {{"CETech", Value(int64_t(1))}}, false, 0x20},
        {"ce 2 and rf 1", {{"CETech", Value(int64_t(2))}, {"LogRF", Value(int64_t(1))}}, false, 0x42},
        {"ce 3", {{"CETech", Value(int64_t(3))}}, false, 0},
    };
    kestros::prefs::UserDefaults domain(kestros::nfc::kNFPreferenceDomain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"LogNCI", "LogAPI", "LogAPDU", "LogRF", "CETech"}) domain.removeObject(key);
        for (const auto& [key, value] : c.prefs) domain.setObject(value, key);
        domain.synchronize();
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        EXPECT_EQ(manager->_readDriverFlags(), c.flags);
    }
}

TEST_F(NFHardwareManagerEventsTest, AFlagChangeWaitsForRoutingToEndAndThenRestartsFieldDetectionOnce) {
    startManager();
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(1); }));
    kestros::prefs::UserDefaults domain(kestros::nfc::kNFPreferenceDomain);
    domain.setBool(true, "LogNCI");
    domain.synchronize();
    manager->preferencesDidChange();
    drain();
    EXPECT_TRUE(logs().contains("SE routing active, driver flag change pending"));
    EXPECT_TRUE(manager->pendingDriverFlagChange());
    EXPECT_EQ(manager->driverWrapper()->flags(), 0x04);
    const auto opens = DriverSimulator::shared().counts().open;

    ASSERT_TRUE(onWork([&] { return manager->setSecureElementRoutingMode(0); }));
    EXPECT_EQ(logs().count("Restarting driver for defaults changes"), 1u);
    EXPECT_FALSE(manager->pendingDriverFlagChange());
    EXPECT_TRUE(manager->fieldDetectEnabled());
    // Detection held the last session: the driver closed and opened again with the new flags.
    EXPECT_EQ(DriverSimulator::shared().counts().open, opens + 1);
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 1);
}

TEST_F(NFHardwareManagerEventsTest, AFlagChangeWithoutRoutingRestartsDetectionAtOnceAndIsIgnoredBeforeTheLoad) {
    manager = NFHardwareManager::init();
    manager->start();
    manager->preferencesDidChange();
    drain();
    EXPECT_FALSE(logs().contains("Restarting driver"));
    client = connect();
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    const auto opens = DriverSimulator::shared().counts().open;
    manager->preferencesDidChange();
    drain();
    EXPECT_TRUE(logs().contains("Restarting driver"));
    EXPECT_EQ(DriverSimulator::shared().counts().open, opens + 1);
    EXPECT_TRUE(manager->fieldDetectEnabled());
    EXPECT_FALSE(manager->pendingDriverFlagChange());
}

// ---- sleep and wake -----------------------------------------------------------------------------

TEST_F(NFHardwareManagerEventsTest, SleepOnAControllerThatKeepsPowerForcesRoutingOffAndLeavesDetection) {
    kestros::device::setAnswerForTests("DeviceClassNumber", Value(int64_t(1)));
    startManager();
    ASSERT_FALSE(manager->driverWrapper()->powersOffOnSleep());
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    ASSERT_TRUE(onWork([&] { return manager->_setSecureElementRoutingTable(NFRoutingTable{2, 0, 0}); }));
    kestros::device::PowerController::shared().simulateSleep();
    drain();
    EXPECT_TRUE(logs().contains("Forcing SE routing off: was  se=2, host=0, uicc=0"));
    EXPECT_TRUE(routingIs({0, 0, 0}));
    EXPECT_TRUE(manager->fieldDetectEnabled());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 1);
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_TRUE(routingIs({0, 0, 0})) << "no session ran: nothing to give back";
    EXPECT_TRUE(manager->fieldDetectEnabled());
}

TEST_F(NFHardwareManagerEventsTest, SleepOnAControllerThatLosesPowerTurnsDetectionOffUntilWake) {
    startManager();
    ASSERT_TRUE(manager->driverWrapper()->powersOffOnSleep());
    ASSERT_TRUE(queueFieldDetect(8));
    ASSERT_TRUE(manager->fieldDetectEnabled());
    kestros::device::PowerController::shared().simulateSleep();
    drain();
    EXPECT_TRUE(logs().contains("Forcing field detect off"));
    EXPECT_FALSE(manager->fieldDetectEnabled());
    EXPECT_FALSE(manager->driverWrapper()->isDriverOpen());
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_TRUE(manager->fieldDetectEnabled());
    // A second wake finds nothing to switch back.
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(false); }));
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_FALSE(manager->fieldDetectEnabled());
}

TEST_F(NFHardwareManagerEventsTest, WakeLeavesDetectionOffWhenNobodyWantsItAnyMore) {
    struct Case {
        const char* name;
        bool persistent;  // the client's switch, else one field-detect session
    };
    for (const Case& c : {Case{"LastSessionEndsAsleep", false}, Case{"SwitchTurnedOffAsleep", true}}) {
        SCOPED_TRACE(c.name);
        kestros::prefs::UserDefaults::standard().setBool(c.persistent, kNFFieldDetectPreferenceKey);
        startManager();
        std::optional<uint64_t> session;
        if (!c.persistent) session = queueFieldDetect(8);
        ASSERT_TRUE(manager->fieldDetectEnabled());
        kestros::device::PowerController::shared().simulateSleep();
        drain();
        ASSERT_FALSE(manager->fieldDetectEnabled());
        if (session) {
            proxy().call<&NFHardwareManagerInterface::endSession>(*session, [] {});
        } else {
            proxy().call<&NFHardwareManagerInterface::setFieldDetectEnabled>(false, [](NFErrorOrNone) {});
        }
        drain();
        kestros::device::PowerController::shared().simulatePowerOn();
        drain();
        EXPECT_FALSE(manager->fieldDetectEnabled());
        EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
        EXPECT_FALSE(manager->driverWrapper()->isDriverOpen());
        client->invalidate();
        drain();
        manager->stop();
        drain();
        manager.reset();
        client.reset();
        drain();
    }
}

TEST_F(NFHardwareManagerEventsTest, SleepWithASessionRunningKeepsItAndWakeGivesItsRoutingBack) {
    startManager();
    auto session = queueRecording(NFContactlessUICCSession::kRoutingModeUICC);
    ASSERT_EQ(manager->currentSession(), session);
    ASSERT_TRUE(routingIs({0, 2, 0}));
    kestros::device::PowerController::shared().simulateSleep();
    drain();
    EXPECT_TRUE(logs().contains("Forcing SE routing off: was  se=0, host=0, uicc=2"));
    EXPECT_TRUE(logs().contains("Session still open"));
    EXPECT_TRUE(routingIs({0, 0, 0}));
    EXPECT_EQ(manager->currentSession(), session) << "sleep ended the session";
    EXPECT_FALSE(session->didEnd());
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_TRUE(routingIs({0, 2, 0}));
    EXPECT_EQ(lastConfiguration().uicc, 2);
}

TEST_F(NFHardwareManagerEventsTest, ASessionThatEndsDuringSleepDoesNotGetRoutingBackAtWake) {
    startManager();
    auto session = queueRecording(NFContactlessUICCSession::kRoutingModeUICC);
    kestros::device::PowerController::shared().simulateSleep();
    drain();
    session->endSession(nullptr);
    drain();
    ASSERT_FALSE(manager->currentSession());
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_TRUE(routingIs({0, 0, 0}));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
}

// ---- event fan-out ------------------------------------------------------------------------------

TEST_F(NFHardwareManagerEventsTest, AFieldIsPostedThenGoesToTheRunningSessionThenToFieldDetectSessionsInOrder) {
    startManager();
    ASSERT_TRUE(queueFieldDetect(8));
    ASSERT_TRUE(queueFieldDetect(9));
    queueRecording(NFContactlessUICCSession::kRoutingModeUICC);
    callbacks->heard.clear();
    field(true);
    EXPECT_TRUE(logs().contains("fieldPresent=1"));
    EXPECT_EQ(steps, (Lines{"session field 1 posted 1"}));
    EXPECT_EQ(callbacks->heard, (Lines{"field 8 1", "field 9 1"}));
    EXPECT_FALSE(posted(fieldOffToken));
    field(false);
    EXPECT_TRUE(posted(fieldOffToken));
    EXPECT_EQ(callbacks->heard, (Lines{"field 8 1", "field 9 1", "field 8 0", "field 9 0"}));
}

TEST_F(NFHardwareManagerEventsTest, SecureElementEventsReachOnlyARunningSessionThatTakesThem) {
    startManager();
    ASSERT_TRUE(queueFieldDetect(8));
    kestros::nfc::DriverEvent select;
    select.slot = kestros::nfc::kNFCallbackSelect;
    select.aid = kestros::plist::Bytes{0xA0, 0x00, 0x00, 0x00, 0x03};
    // A field-detect session alone: nobody takes it.
    ASSERT_TRUE(DriverSimulator::shared().inject(select));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_TRUE(logs().contains("Unexpected active session: (null)"));
    EXPECT_EQ(callbacks->heard, (Lines{"start 8"}));

    queueRecording(NFContactlessUICCSession::kRoutingModeUICC);
    logs().clear();
    ASSERT_TRUE(DriverSimulator::shared().inject(select));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_EQ(steps, (Lines{"session select A000000003"}));
    EXPECT_FALSE(logs().contains("Unexpected active session"));
}

// The UICC session takes a selection and does nothing with it.
TEST_F(NFHardwareManagerEventsTest, AUICCSessionTakesASelectionSilently) {
    startManager();
    auto session = std::make_shared<NFContactlessUICCSession>(
        std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 0), manager->workQueue());
    manager->_queueSession(session, nullptr, [](std::optional<uint64_t>, bool, NFErrorOrNone) {});
    drain();
    kestros::nfc::DriverEvent select;
    select.slot = kestros::nfc::kNFCallbackSelect;
    select.aid = kestros::plist::Bytes{0xA0, 0x00, 0x00, 0x00, 0x03};
    logs().clear();
    ASSERT_TRUE(DriverSimulator::shared().inject(select));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_FALSE(logs().contains("Unexpected active session"));
}

TEST_F(NFHardwareManagerEventsTest, RestrictedModeReachesRegisteredClientsTheRecordAndMetrics) {
    startManager();
    proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(3));
    drain();
    ASSERT_EQ(manager->callbackHandlerCount(), 1u);
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    kestros::nfc::DriverEvent restricted;
    restricted.slot = kestros::nfc::kNFCallbackRestrictedMode;
    ASSERT_TRUE(DriverSimulator::shared().inject(restricted));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_EQ(callbacks->heard, (Lines{"restricted embedded 1"}));
    std::optional<bool> infoRestricted;
    proxy().call<&NFHardwareManagerInterface::secureElements>(
        [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>> all) {
            if (!all.empty()) infoRestricted = all.front()->restrictedMode();
        });
    drain();
    EXPECT_EQ(infoRestricted, true);
    EXPECT_EQ(kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXRestrictedModeFromContactlessMode:").size(),
              1u);
    // From an answer of the element, told by the secure element wrapper with the manager as its
    // delegate: the same, with the other metrics value.
    auto handle = std::make_shared<testing::NFScriptedSecureElementHandle>();
    handle->otherwise("66A5");
    auto wrapper = NFSecureElementWrapper::initWithHandle(handle);
    wrapper->setDelegate(manager.get());
    EXPECT_FALSE(wrapper->getData(0xC1));  // the error word is no answer to the caller
    drain();
    EXPECT_EQ(callbacks->heard, (Lines{"restricted embedded 1", "restricted embedded 1"}));
    const auto posted =
        kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXRestrictedModeFromContactlessMode:");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].params.getBool("fromContactless"), true);
    EXPECT_EQ(posted[1].params.getBool("fromContactless"), false);
}

TEST_F(NFHardwareManagerEventsTest, AHardwareResetIsHandedToTheDriversCrashEntry) {
    startManager();
    kestros::nfc::DriverEvent reset;
    reset.slot = kestros::nfc::kNFCallbackHardwareReset;
    ASSERT_TRUE(onWork([&] { return manager->setFieldDetectEnabled(true); }));
    ASSERT_TRUE(DriverSimulator::shared().inject(reset));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_EQ(DriverSimulator::shared().lastCrashCode(), 0xDEADu);
}

}  // namespace
}  // namespace tapnard
