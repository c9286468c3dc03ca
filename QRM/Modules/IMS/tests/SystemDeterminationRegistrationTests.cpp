// The registration road against the stand-in agent over a real (in-process) QPC connection.
#include <tuple>

#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"
#include "kestros/telephony/FNKIMSConnection.h"

using namespace kestros::qpc;
using namespace sdtest;

namespace {

TEST_F(SDRegistrationTest, RegistersOverWifiAndTellsClientsTheConnectionIsUp) {
    ASSERT_EQ(requestsNamed("kRegistration").size(), 1u);
    EXPECT_TRUE(subscribed(kIMSEventRegistrationActive));
    EXPECT_TRUE(subscribed(kIMSEventRegistrationTerminated));
    EXPECT_TRUE(requestsNamed("kRegSendInfo").empty()) << "nothing qualifies yet";

    qualifyOverWifi();
    auto sends = requestsNamed("kRegSendInfo");
    ASSERT_EQ(sends.size(), 1u);
    auto info = qpc_dictionary_get_dictionary(sends[0], "kRegSendInfo");
    ASSERT_TRUE(info);
    // Golden request: the Wi-Fi transport with its fixed access-network strings.
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegTransportMode"), "kRegTransportModeWifi");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegNetworkType"), "IEEE-802.11a");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegNetworkInfo"), "ffffffffffff");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kPreferredMediaStackKey"), "kPreferredMediaStackAP");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegNetworkInterface"), "ipsec1");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegMCC"), "310");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegMNC"), "026");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegDeviceRefID"), "");
    EXPECT_EQ(qpc_dictionary_get_int64(info, "kRegServicesMask"), 3);
    auto files = qpc_dictionary_get_dictionary(info, "kRegSimFiles");
    ASSERT_TRUE(files);
    EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypePrivateID"), "relay-private");
    EXPECT_TRUE(m->registrationFailureTimer().isArmed());
    // The request is logged by its keys: no identity reaches the log.
    EXPECT_TRUE(logged("kRegSimFiles, kRegNetworkInterface"));
    EXPECT_FALSE(logged("relay-private"));

    ASSERT_EQ(clientEvents(kFNKEventIMSConnectionChanged).size(), 1u) << "the PDN coming up";
    playRegistrationActive(3);
    EXPECT_TRUE(logged("STATE SNAPSHOT[CURRENT] - Registered: True, Services: Voice+Sms"));
    EXPECT_TRUE(registered());
    EXPECT_FALSE(m->registrationFailureTimer().isArmed());
    auto up = clientEvents(kFNKEventIMSConnectionChanged);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_TRUE(qpc_dictionary_get_bool(up[1].dict, "kFNKIMSIsConnectionUp"));
    EXPECT_STREQ(qpc_dictionary_get_string(up[1].dict, "kFNKIMSConnectionType"), "kFNKIMSConnectionTypeWifi");
    EXPECT_STREQ(qpc_dictionary_get_string(up[1].dict, "kFNKIMSTransportType"), "kFNKIMSTransportTypeWiFi");
    auto state = property("/tvn/props/ims_registration_state");
    ASSERT_EQ(qpc_get_type(state), QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "registered"));
    EXPECT_EQ(qpc_dictionary_get_uint64(state, "serviceMask"), 3u);
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "isOnWifi"));
    auto mode = property("/tvn/props/ims_registration_mode");
    ASSERT_EQ(qpc_get_type(mode), QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(mode, "iwlan"));
    // The transport is the one the current helper names; this fixture's Wi-Fi helper brought no
    // PDN up of its own, so it names none.
    EXPECT_EQ(qpc_dictionary_get_int64(mode, "transport"), static_cast<int64_t>(kDataContextUnknown));
}

TEST_F(SDRegistrationTest, ServiceBitsTravelInTheAgentsNumbering) {
    qualifyOverWifi(1);  // voice only
    auto sends = requestsNamed("kRegSendInfo");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(sends[0], "kRegSendInfo"), "kRegServicesMask"), 2);
    // The agent grants SMS, which was never asked for: not a registration of ours.
    playRegistrationActive(1);
    EXPECT_FALSE(registered());
    playRegistrationActive(2);
    EXPECT_TRUE(registered());
}

TEST_F(SDRegistrationTest, OnIwlanNoCountryMeansNoRegistration) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setRelayCallingSupport_sync(true, {});
        sd.setRegMaskBit_sync(kRegMaskEnabled, true);
        sd.handleImsPref_sync(3, false);
        sd.connectivityUp_sync();
        sd.handleImsPdpActive_sync(true);
        EXPECT_EQ(sd.getRegMask_sync(), SystemDeterminationManager::kRegRequiredMask);
        EXPECT_FALSE(sd.qualifiedToRegister_sync());
    });
    EXPECT_TRUE(requestsNamed("kRegSendInfo").empty());
}

// A country known from before does not stand for an iWLAN PDN that has just come up: the
// registration waits for the country asked afresh.
TEST_F(SDRegistrationTest, AnIwlanPdnAsksForTheCountryAgainBeforeRegistering) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setRegMaskBit_sync(kRegMaskEnabled, true);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        sd.setCountrySetForTests_sync(true);
        sd.setRelayCallingSupport_sync(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
        sd.handleImsPref_sync(3, false);
        sd.connectivityUp_sync();
        sd.handleImsPdpActive_sync(true);
        EXPECT_FALSE(sd.isCountrySet_sync());
        EXPECT_TRUE(sd.countryLookupTimer().isArmed());
    });
    EXPECT_TRUE(logged("requestCountryOfOrigination: fCountrySetFlag set from 1 to 0"));
    EXPECT_TRUE(requestsNamed("kRegSendInfo").empty()) << "no registration before the country answers";
    event::global::countryOfOriginationAvailable.fire();
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 1u) << "the country's answer registers";
}

// Clients learn of the IMS PDN itself, before any registration: up with its transport, down without one.
TEST_F(SDRegistrationTest, ThePdnComingAndGoingIsToldToClients) {
    namespace tel = kestros::telephony;
    struct Case {
        bool iwlan;
        const char* connection;
        const char* transport;
        const char* log;
    };
    const Case cases[] = {
        {false, tel::kFNKIMSConnectionTypeCellular, tel::kFNKIMSTransportTypeCellular,
         "Not in iWLAN mode. Country Of Origination not required (2)"},
        {true, tel::kFNKIMSConnectionTypeWifi, tel::kFNKIMSTransportTypeWiFi, "handleImsPdpActive: Pdp is active on iWLAN"},
    };
    size_t seen = 0;
    auto helper = std::make_shared<TransportHelper>();
    onQueue([helper](SystemDeterminationManager& sd) {
        sd.setConnectivityHelperForTests_sync(SDConnHelperType::kHelperFNK, helper);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperFNK);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iwlan ? "iWLAN" : "cellular");
        // The helper names the data transport the PDN rides.
        helper->transport = c.iwlan ? kDataContextTech : kDataContextBB;
        onQueue([&c](SystemDeterminationManager& sd) { sd.handleImsPdpActive_sync(c.iwlan); });
        auto events = clientEvents(kFNKEventIMSConnectionChanged);
        ASSERT_EQ(events.size(), seen + 1);
        const auto& up = events.back().dict;
        EXPECT_TRUE(qpc_dictionary_get_bool(up, tel::kFNKIMSIsConnectionUp));
        EXPECT_STREQ(qpc_dictionary_get_string(up, tel::kFNKIMSConnectionType), c.connection);
        EXPECT_STREQ(qpc_dictionary_get_string(up, tel::kFNKIMSTransportType), c.transport);
        EXPECT_TRUE(logged(c.log));

        onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
        events = clientEvents(kFNKEventIMSConnectionChanged);
        ASSERT_EQ(events.size(), seen + 2);
        const auto& down = events.back().dict;
        EXPECT_FALSE(qpc_dictionary_get_bool(down, tel::kFNKIMSIsConnectionUp));
        EXPECT_STREQ(qpc_dictionary_get_string(down, tel::kFNKIMSConnectionType), tel::kFNKIMSConnectionTypeCellular);
        EXPECT_FALSE(qpc_dictionary_get_value(down, tel::kFNKIMSTransportType)) << "no transport without a PDN";
        seen += 2;
    }
    EXPECT_TRUE(requestsNamed("kRegSendInfo").empty()) << "a PDN alone registers nothing";
}

TEST_F(SDRegistrationTest, AnIwlanPdnDuringACsCallHoldsTheRegistration) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setCountrySetForTests_sync(true);
        sd.handleCallActive_sync();
        ASSERT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskAllowedWhileOnCSCall));
        sd.handleImsPdpActive_sync(true);
        EXPECT_FALSE(sd.getRegMask_sync() & (1u << kRegMaskAllowedWhileOnCSCall));
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskDataContext));
        EXPECT_FALSE(sd.isCountrySet_sync()) << "the country is asked for afresh with the PDN";
    });
    EXPECT_TRUE(logged("handleImsPdpActive: On a CS call. Don't initiate register"));
}

TEST_F(SDRegistrationTest, RestartedAgentIsRegisteredAndSubscribedAgain) {
    qualifyOverWifi();
    playRegistrationActive(3);
    ASSERT_TRUE(registered());
    agent->restart();
    drain();
    EXPECT_EQ(requestsNamed("kRegistration").size(), 2u);
    size_t activeSubscriptions = 0;
    for (const auto& r : requestsNamed("kSubscribeForNotification"))
        if (qpc_dictionary_get_int64(r, "kEventKey") == kIMSEventRegistrationActive) ++activeSubscriptions;
    EXPECT_EQ(activeSubscriptions, 2u) << "the new connection knows nothing of the old subscriptions";
    EXPECT_GE(requestsNamed("kResetState").size(), 1u) << "the subscription starts from a reset agent state";
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 2u) << "registration is attempted again once the agent is ready";
    playRegistrationActive(3);
    EXPECT_TRUE(registered());
}

TEST_F(SDRegistrationTest, ShutdownWaitsForTheDeregistration) {
    qualifyOverWifi();
    playRegistrationActive(3);
    ASSERT_TRUE(registered());
    kestros::dispatch::Group group;
    bool done = false;
    onQueue([&group](SystemDeterminationManager& sd) { sd.handleShutdown_sync(group.token()); });
    group.notify(kestros::dispatch::Queue::main(), [&done] { done = true; });
    drain();
    EXPECT_TRUE(logged("Holding off ShutDown for deregistration"));
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    EXPECT_FALSE(done) << "shutdown must wait for the agent";
    // Triggers during the de-registration change nothing.
    onQueue([](SystemDeterminationManager& sd) { sd.OnRegMaskUp(); });
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 1u);

    agent->play(kIMSEventRegistrationTerminated, nullptr);
    drain();
    EXPECT_TRUE(logged("Letting ShutDown continue"));
    EXPECT_TRUE(done);
    EXPECT_FALSE(registered());
}

TEST_F(SDRegistrationTest, ShutdownWhileNotRegisteredDoesNotWait) {
    kestros::dispatch::Group group;
    bool done = false;
    onQueue([&group](SystemDeterminationManager& sd) { sd.handleShutdown_sync(group.token()); });
    group.notify(kestros::dispatch::Queue::main(), [&done] { done = true; });
    drain();
    EXPECT_TRUE(done);
    EXPECT_FALSE(logged("Holding off ShutDown for deregistration"));
}

TEST_F(SDRegistrationTest, WatchdogRegistersWhatShouldBeRegistered) {
    qualifyOverWifi();
    // The agent loses the request without an answer; the threshold passes.
    onQueue([](SystemDeterminationManager& sd) { sd.resetClient(); });
    advance(std::chrono::seconds(SystemDeterminationManager::kWatchdogSeconds));
    drain();
    EXPECT_TRUE(logged("Watchdog detected that we should be registered but we are not. Attempt to Register"));
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 2u);
}

TEST_F(SDRegistrationTest, WatchdogSendsAnUnansweredRegistrationAgain) {
    qualifyOverWifi();
    ASSERT_EQ(requestsNamed("kRegSendInfo").size(), 1u);
    // No answer and no reset: the request is still outstanding at the next run.
    advance(std::chrono::seconds(SystemDeterminationManager::kWatchdogSeconds));
    drain();
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 2u);
}

TEST_F(SDRegistrationTest, CorruptStoredHelperTypeMeansNoHelper) {
    const struct {
        int64_t stored;
        SDConnHelperType expected;
    } cases[] = {{0, SDConnHelperType::kHelperFNK},
                 {1, SDConnHelperType::kHelperWifi},
                 {2, SDConnHelperType::kTypeMax},
                 {7, SDConnHelperType::kTypeMax},
                 {-1, SDConnHelperType::kTypeMax}};
    for (const auto& c : cases) EXPECT_EQ(connHelperTypeFromStored(c.stored), c.expected) << c.stored;
    onQueue([](SystemDeterminationManager& sd) {
        sd.setCurrentHelperType_sync(SDConnHelperType::kTypeMax);
        EXPECT_EQ(sd.currentConnHelper_sync(), nullptr);
        EXPECT_EQ(sd.getCurrentHelperType_sync(), SDConnHelperType::kTypeMax);
    });
}

TEST_F(SDRegistrationTest, MaskLogNamesEveryBit) {
    onQueue([](SystemDeterminationManager& sd) { sd.setRegMaskBit_sync(kRegMaskProxy, true); });
    EXPECT_TRUE(logged("RegMasks[Proxy]: Enabled[0] Allowed[1] SimFiles[0] Pref[0] Connectivity[0] TTY[1] Power[1] "
                       "DataContext[0] Proxy[1] Daemon[1] MSISDNPresent[0] AlloweWhileOnCSCall[1] DCN[1] "));
}

TEST_F(SDRegistrationTest, TheWifiHelperFollowsWifiWhileCurrent) {
    auto connectivity = [this] {
        uint32_t mask = 0;
        m->execute_sync([&] { mask = m->getRegMask_sync(); });
        return (mask >> kRegMaskConnectivity) & 1;
    };
    event::global::wifiAvailable.fire(true);
    drain();
    EXPECT_EQ(connectivity(), 0u) << "not the current helper yet";
    onQueue([](SystemDeterminationManager& sd) { sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi); });
    event::global::wifiAvailable.fire(true);
    drain();
    EXPECT_EQ(connectivity(), 1u);
    event::global::wifiAvailable.fire(false);
    drain();
    EXPECT_EQ(connectivity(), 0u);
    onQueue([](SystemDeterminationManager& sd) { sd.setCurrentHelperType_sync(SDConnHelperType::kHelperFNK); });
    event::global::wifiAvailable.fire(true);
    drain();
    EXPECT_EQ(connectivity(), 0u) << "a helper no longer in use stops following";
}

TEST_F(SDRegistrationTest, TheFeatureStateDrivesEnabledAndTheServices) {
    ImsFeatureState smsOnly;
    smsOnly.smsInNonVoLTEMode = true;
    EXPECT_EQ(computeFeatureServices(smsOnly), (ImsFeatureServices{2, 0}));
    EXPECT_TRUE(computeImsFeature(smsOnly));
    ImsFeatureState volteWithoutNetwork;
    volteWithoutNetwork.voltePreference = true;
    EXPECT_FALSE(computeImsFeature(volteWithoutNetwork)) << "no network VoLTE support on this device";
    ImsFeatureState blocked;
    blocked.vowifiSupport = true;
    blocked.vowifiBlockedInCountry = true;
    EXPECT_EQ(computeFeatureServices(blocked), (ImsFeatureServices{0, 0}));

    onQueue([](SystemDeterminationManager& sd) {
        sd.setSmsInNonVoLTEMode_sync(true);
        EXPECT_FALSE(sd.getFeatureState_sync().imsFeature) << "no connectivity helper, no feature";
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperFNK);
        sd.evaluateFeatureState_sync();
        EXPECT_TRUE(sd.getFeatureState_sync().imsFeature);
        EXPECT_EQ(sd.getAnnouncedServices_sync(), (ImsFeatureServices{2, 0}));
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskEnabled));
        sd.setSmsInNonVoLTEMode_sync(false);
        EXPECT_FALSE(sd.getRegMask_sync() & (1u << kRegMaskEnabled));
        // Wi-Fi calling: the Wi-Fi services become the service preference.
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
    });
    // From another queue, as the entitlement and relay layers call.
    m->setVoWiFiSupport(true);
    m->setRelayCallingSupport(true, identity("p"));
    drain();
    onQueue([](SystemDeterminationManager& sd) {
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskEnabled));
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskPref));
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskSimFiles));
        EXPECT_TRUE(sd.getRegMask_sync() & (1u << kRegMaskMSISDNPresent));
    });
    EXPECT_TRUE(logged("IMS Feature: ON, VoLTE User pref: 0, VoLTE Network support: 0, VoWiFi Feature support: 1, "
                       "VoWiFi Supported in country of origination: 1, SMS: 0"));
}

TEST_F(SDRegistrationTest, NoSettingsModelMeansAttachApnIsNotSupported) {
    onQueue([](SystemDeterminationManager& sd) { EXPECT_FALSE(sd.setVoLTEAttachAPN_sync(true)); });
    EXPECT_TRUE(logged("setVoLTEAttachAPN: VoLTE attach APN is not supported."));
}

// Identities travel to the agent, never into the log.
TEST_F(SDRegistrationTest, IdentitiesNeverReachTheLog) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setRegMaskBit_sync(kRegMaskEnabled, true);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        sd.setCountrySetForTests_sync(true);
        SDRegistrationIdentity id = identity("310260999888777@ims.example", {"tel:+15550001111"}, "ims.example", "310", "260");
        id.mdn = "15550001111";
        id.imsi = "310260999888777";
        id.digestUser = "user-x";
        id.digestPassword = "s3cr3t-digest";
        sd.setRelayCallingSupport_sync(true, id);
        sd.handleImsPref_sync(3, false);
        sd.connectivityUp_sync();
        sd.handleImsPdpActive_sync(true);
        sd.handleCountryOfOrigination_sync();
    });
    auto sends = requestsNamed("kRegSendInfo");
    ASSERT_EQ(sends.size(), 1u);
    auto info = qpc_dictionary_get_dictionary(sends[0], "kRegSendInfo");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kIMSRegDigestPassword"), "s3cr3t-digest");
    playRegistrationActive(3);
    ASSERT_TRUE(logged("Sent Registration request"));
    for (const auto& l : writer->lines())
        for (const char* secret : {"310260999888777", "5550001111", "s3cr3t-digest", "user-x"})
            EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
}

TEST_F(SDRegistrationTest, DeveloperIdentityIsReadOnlyOnInternalBuilds) {
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(internal));
        ASSERT_TRUE(kestros::prefs::setValue("Mochel_impi", kestros::plist::Value(std::string("dev@ims.test")),
                                             kTelephonyPrefsDomain, kestros::prefs::kCurrentUser,
                                             kestros::prefs::kAnyHost));
        ASSERT_TRUE(kestros::prefs::setValue("Mochel_passwd", kestros::plist::Value(std::string("pw")),
                                             kTelephonyPrefsDomain, kestros::prefs::kCurrentUser,
                                             kestros::prefs::kAnyHost));
        auto id = readDeveloperIdentity();
        EXPECT_EQ(id.has_value(), internal);
        if (id) {
            EXPECT_EQ(id->privateId, "dev@ims.test");
            EXPECT_EQ(id->digestPassword, "pw");
        }
    }
    kestros::device::clearAnswersForTests();
}

TEST_F(SDRegistrationTest, TheDaemonHearsTheAgentsLifeAndEachNotifiedRegistration) {
    std::vector<std::string> lifecycle;
    std::vector<std::tuple<bool, uint64_t, bool>> states;
    boost::signals2::scoped_connection crashed = event::ims::daemonCrashed.connect([&] { lifecycle.push_back("crashed"); });
    boost::signals2::scoped_connection ready = event::ims::daemonReady.connect([&] { lifecycle.push_back("ready"); });
    boost::signals2::scoped_connection client = event::ims::clientReady.connect([&] { lifecycle.push_back("client"); });
    boost::signals2::scoped_connection reg = event::ims::registrationStateChanged.connect(
        [&](bool registered, uint64_t services, bool wifi) { states.emplace_back(registered, services, wifi); });
    qualifyOverWifi();
    playRegistrationActive(3);
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleClientEvent_sync(kIMSEventDaemonCrashed, nullptr);
        sd.handleClientEvent_sync(kIMSEventDaemonReady, nullptr);
    });
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"crashed", "ready", "client"}));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], std::make_tuple(true, uint64_t{3}, true));
    EXPECT_EQ(std::get<0>(states[1]), false) << "the crash resets the registration";
}

}  // namespace
