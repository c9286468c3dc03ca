// Whether this device takes part in telephony calls, as any program learns it from the call
// services daemon, and the notice that the answer changed.
#include <gtest/gtest.h>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace qpc = kestros::qpc;
using kestros::plist::Value;

// Supports telephony calls on its own, with relay calling left at its default.
DWXCallCapabilitiesState hosting() {
    DWXCallCapabilitiesState s;
    s.supportsHostingTelephonyCalls = true;
    return s;
}
// Supports telephony calls only through relay: displaying and the relay switch are both needed for
// a yes.
DWXCallCapabilitiesState relayed() {
    DWXCallCapabilitiesState s;
    s.supportsDisplayingTelephonyCalls = true;
    s.relayCallingEnabled = true;
    s.pairedDeviceExists = true;
    return s;
}

// The daemon's capabilities service: answers with its state and pushes it to every client.
class FakeCapabilitiesService : public DWXCallCapabilitiesQPCServer, public qpc::ListenerDelegate {
public:
    DWXCallCapabilitiesState state;
    int asked = 0;
    // Accepted connections are kept so that push can reach them and a test can interrupt one.
    std::vector<qpc::ObjectConnection::Ptr> clients;
    // Weak, because a strong pointer to itself would keep the service alive for good. It must be
    // set before the first connection arrives.
    std::weak_ptr<FakeCapabilitiesService> self;

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(callCapabilitiesServerQPCInterface());
        // This shared pointer points at the server interface but shares ownership with self, so
        // the connection's hold keeps the whole service alive.
        c->setExportedObject<DWXCallCapabilitiesQPCServer>(std::shared_ptr<DWXCallCapabilitiesQPCServer>(self.lock(), this));
        c->setRemoteObjectInterface(callCapabilitiesClientQPCInterface());
        // Resumed last, once both interfaces and the exported object are in place for the first
        // message.
        c->resume();
        clients.push_back(c);
        return true;
    }
    // Stores the state before sending it, so a client that asks afterwards gets the same answer as
    // one that was told. The push carries the full record, whereas a reply to a question carries
    // the public copy.
    void push(const DWXCallCapabilitiesState& s) {
        state = s;
        for (auto& c : clients)
            c->remoteObjectProxy<DWXCallCapabilitiesQPCClient>().call<&DWXCallCapabilitiesQPCClient::capabilityStateUpdated>(
                state.toPlist());
    }
    void callCapabilitiesState(std::function<void(Value)> reply) override {
        ++asked;
        reply(state.publiclyAccessibleCopy().toPlist());
    }
    // The remaining setters do nothing; these tests only read capabilities.
    void setWiFiCallingEnabled(bool) override {}
    void setVoLTECallingEnabled(bool) override {}
    void setDrumvelCallingEnabled(bool) override {}
    void setRelayCallingEnabled(bool) override {}
    void setDrumvelCallingAllowedOnSecondaryDeviceWithID(bool, std::string) override {}
    void setDrumvelCallingAllowedOnDefaultPairedDevice(bool) override {}
    void setRelayCallingEnabledForDeviceWithID(bool, std::string) override {}
    void invalidateAndRefreshWiFiCallingProvisioningURL() override {}
    void invalidateAndRefreshDrumvelCallingProvisioningURL() override {}
    void requestPinFromPrimaryDevice() override {}
    void cancelPinRequestFromPrimaryDevice() override {}
};

class CallCapabilitiesAnswerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Client and fake service live in the same process here, so connections use the in-process
        // transport.
        qpc::testing::useInProcessTransport(true);
        // Registered with this fixture as the observer, which lets TearDown remove it in one call.
        kestros::notify::NotificationCenter::defaultCenter().addObserver(
            DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification, nullptr, nullptr,
            [this](const kestros::notify::Notification&) { ++notices; }, this);
    }
    void TearDown() override {
        // Removed first, since the handler writes to this fixture and the rest of the teardown may
        // still deliver work. The drain then lets that work finish before the base class tears
        // down.
        kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
        DWXCallCapabilities::resetForTests();
        // Stays null in tests that never start the service.
        if (listener) listener->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    // An ASSERT here returns from this helper alone, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void serve(const DWXCallCapabilitiesState& initial) {
        service = std::make_shared<FakeCapabilitiesService>();
        service->self = service;
        service->state = initial;
        listener = qpc::ObjectListener::forService(DWXCallCapabilitiesServiceName);
        ASSERT_TRUE(listener);
        // The delegate must be set before the listener resumes, or there would be nobody to accept
        // a connection.
        listener->setDelegate(service);
        listener->resume();
    }
    int notices = 0;
    std::shared_ptr<FakeCapabilitiesService> service;
    qpc::ObjectListener::Ptr listener;
};

// The rows spell out one rule: hosting, or displaying together with relay calling. The public copy
// must therefore keep all three fields, or it would answer differently from the full record.
TEST(CallCapabilitiesStateTest, TelephonyCallsAreHostedOrRelayedWhileRelayCallingIsOn) {
    struct Case {
        const char* name;
        bool hosting, displaying, relay, expected;
    };
    const Case cases[] = {
        {"hosts", true, false, false, true},
        {"hosts and displays", true, true, true, true},
        {"displays relayed calls", false, true, true, true},
        {"displays, relay calling off", false, true, false, false},
        {"relay calling on, displays none", false, false, true, false},
        {"neither", false, false, false, false},
    };
    for (const auto& c : cases) {
        DWXCallCapabilitiesState s;
        s.supportsHostingTelephonyCalls = c.hosting;
        s.supportsDisplayingTelephonyCalls = c.displaying;
        s.relayCallingEnabled = c.relay;
        EXPECT_EQ(s.supportsTelephonyCalls(), c.expected) << c.name;
        // Clients without the full record get the same answer.
        EXPECT_EQ(s.publiclyAccessibleCopy().supportsTelephonyCalls(), c.expected) << c.name;
    }
}

TEST_F(CallCapabilitiesAnswerTest, AnotherProgramAsksOnceAndFollowsWhatTheServicePushes) {
    ASSERT_NO_FATAL_FAILURE(serve(relayed()));
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    drain();
    EXPECT_EQ(service->asked, 1) << "later questions are answered from what was learnt";
    EXPECT_EQ(notices, 0) << "the first answer is no change";

    // Another record with the same answer says nothing; a different answer is posted once.
    auto other = relayed();
    // Changes the record but not the yes or no derived from it, which shows that notices follow
    // the answer and not the state.
    other.wiFiCallingCurrentlyAvailable = true;
    service->push(other);
    drain();
    EXPECT_EQ(notices, 0);
    // An empty state turns yes into no for the first notice; the hosting state below turns it back
    // for the second. The count of questions stays at one because pushes alone carry the changes.
    service->push(DWXCallCapabilitiesState{});
    drain();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(DWXCallCapabilities::supportsTelephonyCalls());
    service->push(hosting());
    drain();
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    EXPECT_EQ(service->asked, 1);
}

// A failed question must not be remembered as a no. If it were, the second question would still be
// false after the service starts, and the service would not have been asked.
TEST_F(CallCapabilitiesAnswerTest, WithoutTheServiceTheAnswerIsNoAndTheNextQuestionAsksAgain) {
    EXPECT_FALSE(DWXCallCapabilities::supportsTelephonyCalls());
    drain();
    EXPECT_TRUE(logs().contains("call capabilities service unavailable"));
    ASSERT_NO_FATAL_FAILURE(serve(hosting()));
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    EXPECT_EQ(service->asked, 1);
}

TEST_F(CallCapabilitiesAnswerTest, AfterTheServiceWentAwayTheClientAsksAgainAndHearsTheNewAnswer) {
    ASSERT_NO_FATAL_FAILURE(serve(hosting()));
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    drain();
    ASSERT_EQ(service->clients.size(), 1u);
    // The restarted service has another answer and does not push it to a client it never met.
    service->state = DWXCallCapabilitiesState{};
    qpc::testing::interruptPeerOf(service->clients[0]->qpcConnection());
    drain();
    // One question from the start and one the client asked by itself after the interruption, since
    // the test has not queried again at this point.
    EXPECT_EQ(service->asked, 2);
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(DWXCallCapabilities::supportsTelephonyCalls());
}

TEST_F(CallCapabilitiesAnswerTest, InsideTheDaemonTheAnswerFollowsThePushedStates) {
    // The server function never calls back, so no state can come from asking and each answer must
    // come from a push.
    DWXCallCapabilities::_setClientServer([](std::function<void(DWXCallCapabilitiesQPCServer&)>) {});
    EXPECT_FALSE(DWXCallCapabilities::supportsTelephonyCalls()) << "nothing pushed yet";
    auto client = DWXCallCapabilities::_client();
    client->capabilityStateUpdated(relayed().toPlist());
    drain();
    EXPECT_TRUE(DWXCallCapabilities::supportsTelephonyCalls());
    // Unlike the first reply to another program, the first push here counts as a change, because
    // the answer was no before it.
    EXPECT_EQ(notices, 1);
    client->capabilityStateUpdated(hosting().toPlist());
    drain();
    EXPECT_EQ(notices, 1) << "still supported";
    client->capabilityStateUpdated(DWXCallCapabilitiesState{}.toPlist());
    drain();
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(DWXCallCapabilities::supportsTelephonyCalls());
}

}  // namespace
