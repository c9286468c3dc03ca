/*
 * Checks the Wi-Fi keep-alive controller against simulated Wi-Fi devices, a dynamic store and test
 * time. Controller calls queue work, so tests call drain() before they look at state that this
 * work changes. One fixture starts with en0 attached and four schedulers in place; the other
 * leaves creation to the test, so that attachment, tech settings and log texts can be arranged
 * first. Results are read back through the controller's getters, its handlers, the data events,
 * the Wi-Fi client's static state and the captured log.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

using namespace std::chrono_literals;

namespace {

// Gives a test a controller for four contexts, ids 0 to 3, with a scheduler already made for each
// one.
class WiFiKeepAliveTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The device is attached before the controller exists, so wake on wireless monitoring has
        // an interface from the start and need not wait for an attachment callback.
        kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
        controller_ = WiFiKeepAliveController::create(4);
        for (int i = 0; i < 4; ++i) controller_->createScheduler(i);
        // createScheduler() merely queues the creation; without this drain the hasScheduler()
        // checks below could run too early.
        drain();
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(controller_->hasScheduler(i));
    }
    void TearDown() override {
        // Queued work can hold a reference to the controller, so reset() alone may not destroy it.
        // The drain that follows lets such work finish and let go before the base fixture is torn
        // down.
        controller_.reset();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WiFiKeepAliveController> controller_;
};

// Wake on wireless is shared by the contexts: with 0 and 1 started, stopping 0 still leaves 1 in
// need of it, and stopping 1 leaves none, so it goes off. Both the Wi-Fi client and the
// controller's own getter must agree at the end.
TEST_F(WiFiKeepAliveTest, WakeOnWifiStaysOnWhileAnyContextKeepsAlive) {
    controller_->startKeepAlive(0);
    controller_->startKeepAlive(1);
    controller_->stopKeepAlive(0);
    drain();
    EXPECT_TRUE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    controller_->stopKeepAlive(1);
    drain();
    EXPECT_FALSE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    EXPECT_FALSE(controller_->isWakeOnWifiEnabled());
}

TEST_F(WiFiKeepAliveTest, DueKeepAliveFiresTheEventForItsContext) {
    std::vector<int32_t> handled, fired;
    controller_->setKeepAliveHandler([&](int32_t id) { handled.push_back(id); });
    auto c = event::data::TechKeepAlive.connect([&](int32_t id) { fired.push_back(id); });
    controller_->startKeepAlive(3);
    // Moves test time far enough for one keep-alive to fall due. The expected lists hold exactly
    // one 3, so a missed firing, a second one or a wrong context id would each fail.
    advance(60s);
    c.disconnect();
    EXPECT_EQ(handled, std::vector<int32_t>{3});
    EXPECT_EQ(fired, std::vector<int32_t>{3});
    EXPECT_EQ(controller_->manager(3)->serviceId(), "TechKeepAlive-3");
}

// Refused requests must leave existing state alone. With four contexts the valid ids are 0 to 3,
// so 4, 9 and -1 are out of range, while 2 is in range but has lost its scheduler.
TEST_F(WiFiKeepAliveTest, BadIdsDuplicatesAndMissingSchedulersAreRefused) {
    const auto first = controller_->manager(0);
    controller_->createScheduler(0);  // duplicate
    controller_->createScheduler(4);  // out of range
    controller_->releaseScheduler(2);
    // No drain is needed after the release: the controller's work runs in the order it was queued,
    // so the start already finds context 2 without a scheduler.
    controller_->startKeepAlive(2);
    drain();
    EXPECT_EQ(controller_->manager(0), first) << "a duplicate keeps the existing scheduler";
    EXPECT_FALSE(controller_->hasScheduler(2));
    EXPECT_FALSE(controller_->isKeepAliveActive(2));
    controller_->startKeepAlive(-1);
    controller_->growKeepAliveInterval(9);
    drain();
    // Covers both refused starts, on 2 and on -1: neither may have switched wake on wireless on.
    EXPECT_FALSE(controller_->isWakeOnWifiEnabled());
}

TEST_F(WiFiKeepAliveTest, StayAwakeSupportAppearingFiresWakeOnWifiChangedOnce) {
    // Support is signalled by the key being present, not by its contents, which is why an empty
    // dictionary counts as support below.
    const std::string key = kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(
        kestros::net::kDynamicStoreDomainState, "en0", "ActiveDuringSleepSupported");
    std::vector<std::pair<bool, std::string>> seen;
    controller_->setWakeOnWifiChangedHandler([&](bool s, const std::string& n) { seen.emplace_back(s, n); });
    kestros::net::DynamicStore::setValue(key, kestros::plist::Value::dictionary({}));
    // Draining after each store change makes the controller handle it before the next one, so the
    // add, the rewrite and the removal are seen as separate steps.
    drain();
    kestros::net::DynamicStore::setValue(key, kestros::plist::Value::dictionary({{"x", 1}}));  // still there
    drain();
    kestros::net::DynamicStore::removeValue(key);
    drain();
    // Three store changes give two calls: the add reports true, the rewrite with {"x": 1} changes
    // nothing about support, and the removal reports false.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{{true, "en0"}, {false, "en0"}}));
}

}  // namespace

#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"

namespace {

// A controller made by the test itself, with the log captured.
class WiFiKeepAliveSetupTest : public dctxtest::DataContextsTest {
protected:
    void TearDown() override {
        controller_.reset();
        // The settings override is set outside the controller and would outlast it, so it is
        // cleared here for later tests.
        setTechSettingsForTests(std::nullopt);
        DataContextsTest::TearDown();
    }
    void make(int32_t count = 4) { controller_ = WiFiKeepAliveController::create(count); }
    std::shared_ptr<WiFiKeepAliveController> controller_;
};

// With no device at creation, monitoring is put off until one attaches. The first interface to
// attach is then kept, even when another arrives later.
TEST_F(WiFiKeepAliveSetupTest, WakeOnWifiMonitoringWaitsForTheFirstAttachedDevice) {
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", false);
    make();
    controller_->createScheduler(0);
    EXPECT_TRUE(logged("no WiFi devices found"));
    std::vector<std::pair<bool, std::string>> seen;
    auto c = event::data::wakeOnWifiChanged.connect([&](bool s, std::string n) { seen.emplace_back(s, n); });
    // The key for en1 is written before en1 attaches, so support must be picked up by reading the
    // store when monitoring is set up, not just from later changes.
    kestros::net::DynamicStore::setValue(kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(
                                             kestros::net::kDynamicStoreDomainState, "en1", "ActiveDuringSleepSupported"),
                                         kestros::plist::Value::dictionary({}));
    kestros::net::WiFiManagerClient::setDeviceAttached("en1", true);
    drain();
    // Disconnected before en0 attaches, so the list holds what en1's arrival caused; the en0 step
    // is checked through the log and the interface name.
    c.disconnect();
    EXPECT_TRUE(logged("Received callback for Wifi Device Attachment"));
    EXPECT_TRUE(logged("Service key for WoW is"));
    EXPECT_TRUE(logged("fIsWoWSupported changed from false to true"));
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{{true, "en1"}}));
    EXPECT_EQ(controller_->getWifiInterfaceName(), "en1");
    EXPECT_TRUE(controller_->isWoWSupported());
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
    drain();
    EXPECT_TRUE(logged("WoW monitoring has already been setup"));
    EXPECT_EQ(controller_->getWifiInterfaceName(), "en1");
    // Attachment is set through a static call and not on the controller, so en1 is detached by
    // hand.
    kestros::net::WiFiManagerClient::setDeviceAttached("en1", false);
}

// The carrier's longest interval, as the tech settings give it.
struct MaxIntervalCase {
    const char* name;
    // nullopt means the key is left out of the settings, not that it is present with an empty
    // value.
    std::optional<kestros::plist::Value> value;
    int64_t seconds;
};

// The setup fixture is not parameterised itself, so WithParamInterface is mixed in to make
// GetParam() and TEST_P available.
class KeepAliveMaxIntervalTest : public WiFiKeepAliveSetupTest, public ::testing::WithParamInterface<MaxIntervalCase> {};

TEST_P(KeepAliveMaxIntervalTest, EverySchedulerGetsTheValueReadAtCreation) {
    const MaxIntervalCase& c = GetParam();
    setTechSettingsForTests(c.value ? kestros::plist::Value::dictionary({{"YVKeepAliveMaxInterval", *c.value}})
                                    : kestros::plist::Value::dictionary({}));
    make();
    controller_->createScheduler(0);
    drain();
    // A later carrier change does not reach the running controller.
    setTechSettingsForTests(kestros::plist::Value::dictionary({{"YVKeepAliveMaxInterval", 120}}));
    // Context 3 gets its scheduler after the setting has changed to 120, yet must have the same
    // maximum as context 0, because the value was read when the controller was created.
    controller_->createScheduler(3);
    drain();
    ASSERT_TRUE(controller_->manager(0));
    ASSERT_TRUE(controller_->manager(3));
    EXPECT_EQ(controller_->manager(0)->maximumInterval(), std::chrono::seconds(c.seconds));
    EXPECT_EQ(controller_->manager(3)->maximumInterval(), std::chrono::seconds(c.seconds));
}

// Integer 900 and real 900.0 both give 900 seconds. A missing key and the string "900" both fall
// back to 3600, so text is not parsed as a number.
INSTANTIATE_TEST_SUITE_P(Values, KeepAliveMaxIntervalTest,
                         ::testing::Values(MaxIntervalCase{"Integer", kestros::plist::Value(900), 900},
                                           MaxIntervalCase{"Real", kestros::plist::Value(900.0), 900},
                                           MaxIntervalCase{"Absent", std::nullopt, 3600},
                                           MaxIntervalCase{"NotANumber", kestros::plist::Value("900"), 3600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WiFiKeepAliveSetupTest, RefusalsAndSchedulerStepsAreLoggedWithTheirTexts) {
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
    make();
    // Checked without a drain, so this text has to be logged during creation itself.
    EXPECT_TRUE(logged("with 4 contexts"));
    controller_->createScheduler(1);
    controller_->createScheduler(1);
    // The count is 4, so 4 is the first id past the end.
    controller_->createScheduler(4);
    controller_->startKeepAlive(2);
    drain();
    EXPECT_FALSE(controller_->isWakeOnWifiEnabled()) << "no scheduler, wake on wireless untouched";
    controller_->startKeepAlive(1);
    controller_->growKeepAliveInterval(1);
    controller_->shrinkKeepAliveInterval(1);
    controller_->stopKeepAlive(1);
    controller_->releaseScheduler(1);
    drain();
    for (const char* text : {"TechKeepAlive-1:YV connection Manager created", "TechKeepAlive-1: Scheduler created",
                             "scheduler on context 1 has already been created", "context ID 4 is too large, not exist",
                             "there is no scheduler on context 2", "Wake on Wifi enabled",
                             "TechKeepAlive-1:Starting YV connection Manager", "TechKeepAlive-1:Enlarge keep alive interval",
                             "TechKeepAlive-1:Shrink keep alive interval", "Wake on Wifi disabled",
                             "TechKeepAlive-1:YV connection Manager Stopped", "TechKeepAlive-1: Scheduler released"}) {
        EXPECT_TRUE(logged(text)) << text;
    }
    EXPECT_FALSE(logged("not exist.")) << "the keep-alive's text has no full stop";
}

TEST_F(WiFiKeepAliveSetupTest, OperationsReturnAtOnceAndRunOnTheControllersQueue) {
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
    make();
    // Taken after make(), so clients opened by creation are in the baseline and a rise could come
    // only from the calls below.
    const size_t clients = kestros::net::WiFiManagerClient::activeClients();
    controller_->createScheduler(0);
    controller_->startKeepAlive(0);
    EXPECT_EQ(kestros::net::WiFiManagerClient::activeClients(), clients) << "nothing ran on the caller's thread";
    // A weak pointer lets the test watch the controller's lifetime without prolonging it.
    std::weak_ptr<WiFiKeepAliveController> weak = controller_;
    controller_->stopKeepAlive(0);
    controller_.reset();
    EXPECT_FALSE(weak.expired()) << "queued work holds the controller";
    drain();
    // Once the queued steps have run, nothing holds the controller any more. The log texts below
    // show that the steps still ran after the test gave up its own reference.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(logged("TechKeepAlive-0:Starting YV connection Manager"));
    EXPECT_TRUE(logged("Wake on Wifi disabled"));
}

}  // namespace
