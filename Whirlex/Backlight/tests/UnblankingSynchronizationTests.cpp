// The unblanking synchronisation service: the display stays blanked at a turn-on until the
// enabled application in front answers, its front changes, its connection ends or 1.5 s pass.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;
using plist::Value;

// Posts the plug-in interface's will-turn-on notice first, as the shell's root view controller does.
struct RootNotices : HDRSHLBacklightObserver {
    std::vector<std::string> did;
    void backlightWillBeOnForReason(HDRSHLBacklight&, bool on, uint32_t) override {
        if (on) notify::NotificationCenter::defaultCenter().post("WLXPIBacklightWillTurnOn");
    }
    void backlightDidTurnOnForReason(HDRSHLBacklight&, bool on, uint32_t) override { did.push_back(on ? "on" : "off"); }
};

// Plays one client application. Its callbacks and the test body both touch seen, so every access
// takes m, and events() hands back a copy that can be compared without the lock.
struct App : wlx::WLXUnblankingSynchronizationClientInterface {
    std::mutex m;
    std::vector<std::string> seen;
    void prepareForUnblank(uint32_t id) override {
        std::lock_guard l(m);
        seen.push_back(fmt::format("prepare {}", id));
    }
    void unblankTimedOut(uint32_t id) override {
        std::lock_guard l(m);
        seen.push_back(fmt::format("timed out {}", id));
    }
    // Set by connect() after construction, because the app itself is what the connection exports;
    // enable() and ready() must not be called before that.
    std::shared_ptr<qpc::ObjectConnection> connection;
    qpc::Proxy<wlx::WLXUnblankingSynchronizationServerInterface> proxy() {
        return connection->remoteObjectProxy<wlx::WLXUnblankingSynchronizationServerInterface>();
    }
    void enable(bool on) { proxy().call<&wlx::WLXUnblankingSynchronizationServerInterface::enableUnblankingSynchronization>(on); }
    void ready(uint32_t id) { proxy().call<&wlx::WLXUnblankingSynchronizationServerInterface::readyForUnblank>(id); }
    std::vector<std::string> events() {
        std::lock_guard l(m);
        return seen;
    }
};

// Each test starts with the backlight off and no front application. A test picks the front by
// assigning frontPid_, turns the backlight on and then steps the test clock with advance().
class UnblankingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The in-process transport is chosen before the service is first fetched and before a
        // client connects, so both ends of a connection use it.
        qpc::testing::useInProcessTransport(true);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        root_ = std::make_shared<RootNotices>();
        backlight_->addFirstObserver(root_);
        service_ = WLXUnblankingSynchronizationService::sharedInstance();
        // The query reads frontPid_ at each call, so a test changes the front application by
        // assigning the field, without setting the query again.
        WLXUnblankingSynchronizationService::setFrontApplicationQuery(
            [this]() -> std::optional<WLXUnblankingSynchronizationService::FrontApplication> {
                // Zero stands for no front application, the state in which SetUp itself runs.
                if (frontPid_ == 0) return std::nullopt;
                return WLXUnblankingSynchronizationService::FrontApplication{fmt::format("com.example.app{}", frontPid_), frontPid_};
            });
        advance(6s);
        backlight_->offForReason(20);
        advance(1s);
        // Forgets what the turn-off above reported, so did holds just what the test's own turn-on
        // causes.
        root_->did.clear();
    }
    void TearDown() override {
        // Connections are ended and the queues drained while the service is still held, so the
        // endings are handled before the fixture lets go of it.
        for (auto& a : apps_) a->connection->invalidate();
        apps_.clear();
        drain();
        service_.reset();
        backlight_.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<App> connect(int pid) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        // All clients live in the test's own process and would share its pid. The replaced pid is
        // what lets the service tell them apart, and it has to be set before the connection is
        // made.
        id.pid = pid;
        qpc::testing::setNextClientIdentity(id);
        auto app = std::make_shared<App>();
        app->connection = qpc::ObjectConnection::toService(wlx::WLXUnblankingSynchronizationServiceName);
        app->connection->setExportedInterface(wlx::WLXUnblankingSynchronizationClientInterfaceDescription());
        app->connection->setExportedObject<wlx::WLXUnblankingSynchronizationClientInterface>(app);
        app->connection->setRemoteObjectInterface(wlx::WLXUnblankingSynchronizationServerInterfaceDescription());
        app->connection->resume();
        apps_.push_back(app);
        return app;
    }
    // Returns with the prepare call already delivered, but with no time passed: the 1.5 s of a
    // hold are still whole.
    void turnOn() {
        backlight_->onForReason(6);
        drain();
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<RootNotices> root_;
    std::shared_ptr<WLXUnblankingSynchronizationService> service_;
    std::vector<std::shared_ptr<App>> apps_;
    int32_t frontPid_ = 0;
};

TEST_F(UnblankingTest, TheDisplayWaitsForTheEnabledFrontApplicationToBeReady) {
    auto app = connect(600);
    app->enable(true);
    drain();
    frontPid_ = 600;
    turnOn();
    EXPECT_TRUE(device::displayState().blanked);
    EXPECT_EQ(app->events(), std::vector<std::string>{"prepare 1"});
    EXPECT_TRUE(root_->did.empty()) << "did-turn-on waits for the unblanking";
    // The id has to be the one given in prepare; the first unblanking of a test has id 1.
    app->ready(1);
    drain();
    EXPECT_FALSE(device::displayState().blanked);
    EXPECT_EQ(root_->did, std::vector<std::string>{"on"});
    // A pid of 0 means that nobody holds the display blanked.
    EXPECT_EQ(service_->blankingAssertionPid(), 0);
}

TEST_F(UnblankingTest, AnApplicationThatDoesNotAnswerIsToldTheTimeOutAfterOneAndAHalfSeconds) {
    auto app = connect(600);
    app->enable(true);
    drain();
    frontPid_ = 600;
    turnOn();
    advance(1400ms);
    EXPECT_TRUE(device::displayState().blanked);
    // 1400 ms and 100 ms make exactly 1.5 s, so the two checks enclose the moment of the time-out.
    advance(100ms);
    EXPECT_FALSE(device::displayState().blanked);
    EXPECT_EQ(app->events(), (std::vector<std::string>{"prepare 1", "timed out 1"}));
    EXPECT_TRUE(logs().contains("unblanking assertion timed out for pid:600"));
}

// Counted from the turn-on: 600 holds from 0 s and is told its time-out at 1 s, when 601 takes
// over. The new hold ends at 1 + 1.5 = 2.5 s, so at 2.4 s the display is still blanked, long after
// the first hold would have ended.
TEST_F(UnblankingTest, ANewFrontApplicationTakesOverTheHoldAndItsTimeOutIsItsOwn) {
    auto a = connect(600);
    auto b = connect(601);
    a->enable(true);
    b->enable(true);
    drain();
    frontPid_ = 600;
    turnOn();
    advance(1s);
    // Changed before the notice is posted, because the notice carries no pid and the service has
    // to ask the query for the new front.
    frontPid_ = 601;
    notify::NotificationCenter::defaultCenter().post("kHDRSHLWorkspaceApplicationActivatedNotification");
    drain();
    EXPECT_EQ(a->events(), (std::vector<std::string>{"prepare 1", "timed out 1"}));
    EXPECT_EQ(b->events(), std::vector<std::string>{"prepare 1"}) << "the same unblanking";
    advance(1400ms);
    EXPECT_TRUE(device::displayState().blanked) << "the 1.5 s start again";
    advance(100ms);
    EXPECT_FALSE(device::displayState().blanked);
    EXPECT_EQ(b->events(), (std::vector<std::string>{"prepare 1", "timed out 1"})) << "the holder at the time-out is told";
    // The former holder is not told a second time when the later hold runs out.
    EXPECT_EQ(a->events().size(), 2u);
}

TEST_F(UnblankingTest, NothingIsHeldForAnApplicationThatDidNotOrNoLongerEnables) {
    struct Case {
        std::vector<bool> enables;
    };
    for (const Case& c : {Case{{}}, Case{{true, false}}}) {
        // The first client stays connected through the second round, and a process may have one
        // connection, so the rounds use pids 600 and 601.
        const int pid = 600 + int(apps_.size());
        auto app = connect(pid);
        for (bool e : c.enables) app->enable(e);
        drain();
        frontPid_ = pid;
        turnOn();
        EXPECT_FALSE(device::displayState().blanked);
        EXPECT_TRUE(app->events().empty());
        // Turned off again so that the next round has a real turn-on to test.
        backlight_->offForReason(20);
        advance(1s);
    }
}

TEST_F(UnblankingTest, OnlyTheHolderMayEndTheHoldAndItsConnectionEndingEndsIt) {
    auto app = connect(600);
    auto other = connect(602);
    app->enable(true);
    drain();
    frontPid_ = 600;
    turnOn();
    // The id is right and the pid is wrong, so what is refused here is the sender, not the number.
    other->ready(1);
    drain();
    EXPECT_TRUE(device::displayState().blanked);
    EXPECT_TRUE(logs().contains("ignoring readyForUnblank, wrong pid:602 != 600"));
    app->connection->invalidate();
    drain();
    EXPECT_FALSE(device::displayState().blanked);
    // The enabling goes with the connection; a process that connects again would have to enable
    // anew.
    EXPECT_FALSE(service_->isEnabled(600));
}

TEST_F(UnblankingTest, ASecondConnectionOfAProcessIsRefused) {
    auto first = connect(600);
    first->enable(true);
    drain();
    auto second = connect(600);
    // Asks for the opposite of what the first connection set: had the refused one been heard,
    // isEnabled(600) would be false.
    second->enable(false);
    drain();
    EXPECT_TRUE(logs().contains("ERROR: only one WLXUnblankingSynchronizationConnection per process [600] allowed"));
    EXPECT_TRUE(service_->isEnabled(600)) << "the refused connection changed nothing";
}

}  // namespace
