/*
 * Takes an EmergencyCallManager from preparing a call, through the search for service and the
 * activation of the emergency connection, to the go-ahead for dialling and back to idle. A fake
 * data service records connection requests as "up" or "down" plus the IP family, and the listener
 * records each go-ahead in ready as "ims" or "cs", with "/wifi" added where it applies. The
 * manager works on queues and timers, so tests call drain() after a call or event and advance() to
 * let a timer run out. The later tests fire the daemon's global events instead of calling the
 * handlers, which shows that the manager subscribes to them itself.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/EmergencyCallManager.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "kestros/testing/DeviceTest.h"

using namespace e911;

namespace {

// Answers from plain fields and records requests. It never reports an activation as done or
// failed, so a test has to do that through the manager's handlers or the events.
struct FakePdnService : EmergencyPdnService {
    bool configuredOnBaseband = true;
    bool active = false;
    int32_t activeType = 0;
    std::vector<std::string> requests;
    void setContextActiveByMask(uint32_t, bool activate, int32_t family, const std::string&) override {
        // An activation for family 2 reads "up2", the retry with family 1 "up1", and a release
        // with family 3 "down3".
        requests.push_back(std::string(activate ? "up" : "down") + std::to_string(family));
    }
    bool getActiveByMask(uint32_t, int32_t& type) override {
        type = activeType;
        return active;
    }
    // Only type 0 counts as configured; for another type the answer is false whatever the flag
    // says.
    bool getContextConfiguredByMask(uint32_t, int32_t type) override { return type == 0 && configuredOnBaseband; }
    std::string getNetworkInterface(int32_t) override { return "pdp_em0"; }
};

class EmergencyCallManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        data = std::make_shared<FakePdnService>();
        EmergencyCallManager::Listener l;
        l.readyToDial = [this](bool ims, bool wifi) { ready.push_back(std::string(ims ? "ims" : "cs") + (wifi ? "/wifi" : "")); };
        manager = EmergencyCallManager::create(data, l);
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        // The agent is handed over before any call is prepared, so it can take the manager's
        // requests, such as kResetEmergencyState when the emergency state ends.
        manager->handleImsClientReady(agent);
        drain();
    }
    void TearDown() override {
        // The manager goes first and the drain lets its queued work finish, since its listener
        // writes to ready in this fixture.
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Prepares a call and lets the search timer run out (nothing reports the network ready).
    void prepare() {
        manager->prepareForCall(false);
        drain();
        // Twenty seconds is the length of the search: the first test sees no go-ahead after
        // nineteen and has one after the twentieth.
        advance(std::chrono::seconds(20));
    }
    std::shared_ptr<FakePdnService> data;
    std::shared_ptr<EmergencyCallManager> manager;
    std::shared_ptr<FakeImsAgent> agent;
    std::vector<std::string> ready;
};

TEST_F(EmergencyCallManagerTest, WithoutAnEmergencyConnectionTheCallFallsBackWhenTheSearchEnds) {
    data->configuredOnBaseband = false;
    manager->prepareForCall(false);
    drain();
    EXPECT_EQ(manager->getState(), EmergencyCallState::kEnter);
    advance(std::chrono::seconds(19));
    EXPECT_TRUE(ready.empty());
    // No wait for a readiness nobody reports, and no silent stay without Wi-Fi.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(ready, std::vector<std::string>{"cs"});
    EXPECT_EQ(manager->getState(), EmergencyCallState::kIdle);
}

TEST_F(EmergencyCallManagerTest, ReadinessBeforeTheSearchEndsGoesOnAtOnce) {
    manager->prepareForCall(false);
    manager->prepareForCall(false);  // a second call in kEnter is only logged
    manager->handleE911StateReady();
    drain();
    // One request although the call was prepared twice, and without waiting for the search timer.
    EXPECT_EQ(data->requests, std::vector<std::string>{"up2"});
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    advance(std::chrono::seconds(1));
    manager->handleE911StateReady();  // outside kEnter: only logged
    drain();
    EXPECT_EQ(data->requests.size(), 1u);
}

TEST_F(EmergencyCallManagerTest, Ipv6FailureRetriesIpv4OnceThenFallsBack) {
    prepare();
    EXPECT_EQ(data->requests, std::vector<std::string>{"up2"});
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    manager->handlePdpActivateError(1, 3, 0x1, 2);  // another connection: ignored
    drain();
    EXPECT_EQ(data->requests.size(), 1u);
    manager->handlePdpActivateError(1, 3, kEmergencyConnectionMask, 2);
    drain();
    // A failure for family 2 is not final: the manager asks again with family 1, and no go-ahead
    // is given in between.
    EXPECT_EQ(data->requests, (std::vector<std::string>{"up2", "up1"}));
    EXPECT_TRUE(ready.empty());
    // The retry fails as well. There is no third attempt; the call falls back to "cs" and the
    // emergency state ends.
    manager->handlePdpActivateError(1, 3, kEmergencyConnectionMask, 1);
    drain();
    EXPECT_EQ(ready, std::vector<std::string>{"cs"});
    EXPECT_FALSE(manager->isEmergencyCallOngoing());
}

TEST_F(EmergencyCallManagerTest, CallbackModeOutlivesTheCallUntilTheAgentLeavesIt) {
    prepare();
    // The pair holds a data mode and the connection it belongs to. Mode 14 gives a plain "ims";
    // the event test further down uses 16, which gives "ims/wifi".
    manager->handlePdpContextState(kPacketStateActive, kEmergencyConnectionMask, {{14, kEmergencyConnectionMask}});
    drain();
    EXPECT_EQ(ready, std::vector<std::string>{"ims"});
    EXPECT_EQ(manager->getCallbackMode(), (CurrentEmergencyCallBackMode{3, true}));
    EXPECT_TRUE(manager->getEmergencyMode());
    // The end of the call alone does not end the emergency state. It lasts until the agent reports
    // that it has left it, and only then is the connection released.
    manager->handleEmergencyCallEnded();
    drain();
    EXPECT_TRUE(manager->isEmergencyCallOngoing());
    EXPECT_TRUE(manager->getCallbackMode().active);
    agent->play(kIMSEventEmergencyStateExited, nullptr);
    drain();
    EXPECT_FALSE(manager->getCallbackMode().active);
    EXPECT_EQ(manager->getState(), EmergencyCallState::kIdle);
    EXPECT_NE(agent->last("kResetEmergencyState"), nullptr);
    EXPECT_EQ(data->requests.back(), "down3");
}

TEST_F(EmergencyCallManagerTest, TlteTimerEndsAnActivationThatNeverCompletes) {
    prepare();
    // These seconds are counted from the activation request; the twenty seconds of the search have
    // already passed in prepare().
    advance(std::chrono::seconds(19));
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(manager->getState(), EmergencyCallState::kIdle);
    EXPECT_EQ(data->requests.back(), "down3");
}

TEST_F(EmergencyCallManagerTest, ActivePdnOverWifiDialsOverWifi) {
    // A connection that is already active needs no activation report: prepare() alone leads to the
    // go-ahead, and type 1 makes it a Wi-Fi one.
    data->active = true;
    data->activeType = 1;
    prepare();
    EXPECT_EQ(ready, std::vector<std::string>{"ims/wifi"});
    EXPECT_EQ(manager->getCallbackMode(), (CurrentEmergencyCallBackMode{2, true}));
    // A number outside the named states still gives a printable text.
    EXPECT_STREQ(toString(static_cast<EmergencyCallState>(5)), "Unknown");
}

}  // namespace

namespace {

TEST_F(EmergencyCallManagerTest, PdnInfoKeepsOnlyTheEmergencyConnectionsValues) {
    manager->handleAppIdChanged(9, 0x1);  // another connection
    manager->handleProxyUpdate({"10.0.0.1"}, 0x1);
    drain();
    // The start values differ from the expected ones, so a field that is not filled in makes a
    // check fail.
    uint8_t appId = 0;
    std::string iface = "unchanged";
    std::vector<std::string> proxies{"stale"};
    {
        // The returned object lives only inside these braces. Its values are copied out, so
        // nothing of it is held when the manager is called again.
        auto pdn = manager->getEmergencyPdnInfo();
        appId = pdn.appId;
        iface = pdn.networkInterface;
        proxies = pdn.proxies;
    }
    // 1 is the id held before the emergency connection announces one; the 9 of the other
    // connection has not replaced it.
    EXPECT_EQ(appId, 1);
    EXPECT_EQ(iface, "pdp_em0");
    EXPECT_TRUE(proxies.empty());
    manager->handleAppIdChanged(7, kEmergencyConnectionMask);
    manager->handleProxyUpdate({"fd00::1", "fd00::2"}, kEmergencyConnectionMask);
    drain();
    {
        auto pdn = manager->getEmergencyPdnInfo();
        appId = pdn.appId;
        iface = pdn.networkInterface;
        proxies = pdn.proxies;
    }
    EXPECT_EQ(appId, 7);
    EXPECT_EQ(proxies, (std::vector<std::string>{"fd00::1", "fd00::2"}));
    EXPECT_EQ(manager->getEmergencyAppId(), 7);
}

TEST_F(EmergencyCallManagerTest, ASecondCallDuringTheCallbackModeDialsOverIms) {
    data->active = true;
    prepare();
    ASSERT_TRUE(manager->getCallbackMode().active);
    manager->handleEmergencyCallEnded();
    drain();
    EXPECT_TRUE(manager->getCallbackMode().active);
    // A second call while the PDN is up dials over IMS again, without a second publication.
    manager->handlePdpContextState(kPacketStateActive, kEmergencyConnectionMask, {});
    // Only a drain follows and no advance: with the connection up, the second go-ahead does not
    // wait for the search timer.
    manager->prepareForCall(true);
    drain();
    EXPECT_EQ(ready, (std::vector<std::string>{"ims", "ims"}));
    EXPECT_EQ(manager->getState(), EmergencyCallState::kDialed);
}

}  // namespace

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"

namespace {

// Apart from prepareForCall(), the call is carried by events alone: readiness, a failed family 2
// with its retry, the proxies, then the connection coming up and going down.
TEST_F(EmergencyCallManagerTest, FollowsTheDaemonsEventsAboutTheEmergencyConnection) {
    data->configuredOnBaseband = true;
    manager->prepareForCall(false);
    drain();
    ASSERT_EQ(manager->getState(), EmergencyCallState::kEnter);
    event::global::E911StateReady.fire();  // the network side is ready before the search ends
    drain();
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    event::data::pdpContextActivateError.fire(1, QRMError(3), kEmergencyConnectionMask, IPFamily(2));
    drain();
    EXPECT_EQ(data->requests, (std::vector<std::string>{"up2", "up1"}));
    event::data::proxyUpdate.fire(ProxyAddressList{{"fd00::7"}}, kEmergencyConnectionMask, 0);
    drain();
    std::vector<std::string> proxies;
    {
        auto pdn = manager->getEmergencyPdnInfo();
        proxies = pdn.proxies;
    }
    EXPECT_EQ(proxies, std::vector<std::string>{"fd00::7"});
    // Another connection's state changes nothing; the emergency one coming up dials over IMS.
    const int em = static_cast<int>(kEmergencyConnectionMask);
    event::data::pdpDataContextState.fire(3, packet::kActive, 0x1, {{DataMode(16), 0x1}}, 0);
    drain();
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    // The pair of the emergency connection says Wi-Fi (data mode 16); another connection's pair says nothing.
    event::data::pdpDataContextState.fire(3, packet::kActive, em, {{DataMode(16), 0x1}, {DataMode(16), kEmergencyConnectionMask}}, 0);
    drain();
    EXPECT_EQ(manager->getState(), EmergencyCallState::kDialed);
    EXPECT_EQ(ready, std::vector<std::string>{"ims/wifi"});
    EXPECT_TRUE(manager->getEmergencyMode());
    EXPECT_TRUE(manager->isEmergencyPdnOverWifi());
    // The connection going down ends the emergency mode without any word from the agent.
    event::data::pdpDataContextState.fire(3, packet::kInactive, em, {{DataMode(14), kEmergencyConnectionMask}}, 0);
    drain();
    EXPECT_EQ(manager->getState(), EmergencyCallState::kIdle);
    EXPECT_FALSE(manager->getEmergencyMode());
    // A manager that is gone hears nothing.
    manager.reset();
    drain();
    // A subscription that outlived the manager would show here as a call into a destroyed object.
    event::global::E911StateReady.fire();
    drain();
}

// The data side announces the emergency connection's application id; other connections' ids stay out.
TEST_F(EmergencyCallManagerTest, TakesTheEmergencyApplicationIdFromTheDataEvent) {
    event::data::ApplicationIDUpdate.fire(9, 0x1);
    drain();
    EXPECT_EQ(manager->getEmergencyAppId(), 1);
    event::data::ApplicationIDUpdate.fire(5, static_cast<int>(kEmergencyConnectionMask));
    drain();
    EXPECT_EQ(manager->getEmergencyAppId(), 5);
}

}  // namespace

#include "QRM/Modules/CallModule/CallModuleEvents.h"

namespace {

// The call controller and the IMS driver only fire these; the manager follows them itself.
TEST_F(EmergencyCallManagerTest, FollowsTheCallEventsOfTheControllerAndTheImsDriver) {
    prepare();
    ASSERT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    // The call connects while the activation is still pending. This stops the timer that would
    // otherwise end the activation after twenty seconds, and the state stays as it is.
    event::call::emergencyCallConnected.fire();
    drain();
    advance(std::chrono::seconds(25));  // the stopped Tlte timer ends nothing
    EXPECT_EQ(manager->getState(), EmergencyCallState::kPendingActivation);
    // The emptiness check comes first because back() on an empty vector is undefined.
    EXPECT_TRUE(data->requests.empty() || data->requests.back() != "down3");

    data->active = true;
    manager->handlePdpContextState(kPacketStateActive, kEmergencyConnectionMask, {{14, kEmergencyConnectionMask}});
    drain();
    ASSERT_TRUE(manager->getCallbackMode().active);
    // This event ends the callback mode at once; the agent's own exit event, which the callback
    // test needs, is not played here.
    event::global::CSCallDuringE911State.fire();
    drain();
    EXPECT_FALSE(manager->getCallbackMode().active);
    EXPECT_EQ(manager->getState(), EmergencyCallState::kIdle);
}

}  // namespace
