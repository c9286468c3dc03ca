// A wrist device paired earlier, registered on IMS over Wi-Fi between real processes. The relay
// account is provisioned first, in this process, by the secondary's own relay control on the test's
// device root: the primary's records sealed under the account's secret, the individual secret the
// primary sends, the carrier's account status and set-provisioning answers. What that leaves
// behind (keychain items, the phone-services domain) is what a paired device keeps. Then the daemon
// and the stand-in IMS agent run under the launcher on that root, and everything is read as another
// process would read it: the agent's control service, a client of the daemon's service, the logs.
#include "QRM/Modules/IMS/tests/WristImsProcessFixture.h"

namespace {

using namespace wrist_ims;

class SDRegisteredProcessTest : public WristImsProcessTest {};

TEST_F(SDRegisteredProcessTest, APairedWristDeviceRegistersOverWifiAndDeregistersBeforeItStops) {
    startOnWifi();
    if (HasFatalFailure()) return;

    // Registered with the agent, subscribed, and the relay account registered over Wi-Fi.
    std::vector<AgentRequest> requests;
    ASSERT_TRUE(waitUntil([&] {
        requests = agentRequests();
        for (const auto& r : requests)
            if (r.name == "kRegSendInfo") return true;
        return false;
    })) << "no registration was sent";
    EXPECT_GE(countOf(requests, "kRegistration"), 1u);
    EXPECT_GE(countOf(requests, "kSubscribeForNotification", kRegistrationActiveEvent), 1u);
    EXPECT_GE(countOf(requests, "kSubscribeForNotification", kRegistrationTerminatedEvent), 1u);
    for (const auto& r : requests) {
        if (r.name != "kRegSendInfo") continue;
        EXPECT_EQ(r.transport, "kRegTransportModeWifi");
        EXPECT_EQ(r.imsDomain, "ims.relay.example") << "the relay account's IMS configuration travels";
        EXPECT_TRUE(r.softwareVersion);
        EXPECT_TRUE(r.deviceId) << "the wrist device is named by its entitlements' unique id";
    }

    // A client of the daemon hears the registration coming up.
    Client client;
    client.registerFor(kImsConnectionChangedEvent);
    const size_t upsBefore = client.connectionUps();
    EXPECT_EQ(daemonLog().find("STATE SNAPSHOT[CURRENT] - Registered: True"), std::string::npos)
        << "registered before the agent said so";
    auto dict = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(dict, "kRegServicesMask", 3);
    ASSERT_TRUE(playAgentEvent(kRegistrationActiveEvent, dict));
    EXPECT_TRUE(logged("STATE SNAPSHOT[CURRENT] - Registered: True"));
    EXPECT_TRUE(waitUntil([&] { return client.connectionUps() > upsBefore; }))
        << "event 181 with kFNKIMSIsConnectionUp true";

    // The agent stopped and started again, as `kestrosctl launch` does it: the new one has
    // recorded nothing, so the registration it holds is the daemon's new attempt.
    ASSERT_GE(harness_.stop(kAgent), 0);
    ASSERT_TRUE(harness_.launcher().startJob(kAgent).ok());
    EXPECT_TRUE(waitUntil([] {
        auto again = agentRequests();
        return countOf(again, "kRegistration") > 0 && countOf(again, "kRegSendInfo") > 0;
    })) << "a restarted agent is registered with again";
    const size_t upsAgain = client.connectionUps();
    ASSERT_TRUE(playAgentEvent(kRegistrationActiveEvent, dict));
    EXPECT_TRUE(waitUntil([&] { return client.connectionUps() > upsAgain; })) << "registered again";

    // SIGTERM while registered: the shutdown waits for the de-registration, which the agent
    // records and then reports as ended.
    auto stopped = std::async(std::launch::async, [this] { return harness_.stop(kDaemon); });
    EXPECT_TRUE(logged("Holding off ShutDown for deregistration"));
    EXPECT_TRUE(waitUntil([] { return countOf(agentRequests(), "kRegDeRegister") > 0; }));
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout) << "the daemon stopped before the agent answered";
    EXPECT_EQ(daemonLog().find("Letting ShutDown continue"), std::string::npos);
    EXPECT_TRUE(playAgentEvent(kRegistrationTerminatedEvent, q::qpc_dictionary_create()));
    EXPECT_EQ(stopped.get(), 0);
    const std::string log = daemonLog();
    EXPECT_NE(log.find("Letting ShutDown continue"), std::string::npos);
    // The relay account's secrets stay out of the logs.
    for (const char* secret : {"RELAYPASS", "RELAYTOKEN", "relay-user@", "relay-private@", "310150000000001"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
