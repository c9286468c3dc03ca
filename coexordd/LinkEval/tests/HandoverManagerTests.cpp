/*
 * Drives the hand-over manager from outside and checks what it decides. A test registers Wi-Fi and
 * client sessions, subscribes application records that become the client's contexts, then sends
 * state messages or moves the test clock. The outcome is read from the records sent to the client,
 * the number of evaluation passes, the metrics and the log. Wi-Fi is registered before the
 * subscription wherever a context should start on Wi-Fi, because the subscription itself runs the
 * first evaluation. Table tests call restart() so that one row's gate times and contexts do not
 * reach the next.
 */
#include "coexordd/LinkEval/CXO_HandoverManager.h"

#include <optional>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "coexordd/LinkEval/CXO_MotionController.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/qpc/Convert.h"

using namespace std::chrono_literals;
using namespace linkeval_testing;

namespace {

using Records = std::vector<LinkRecord>;

class HandoverManagerTest : public LinkEvalTest {
protected:
    // The recent link changes the metrics keep, oldest first.
    static std::vector<CXO_HORecordCacheEntry> cache() {
        // Returns a copy, so a test can compare it while later passes add to the original.
        return *CXO_MetricsService::sharedInstance()->getiRATMetricHORecordCache();
    }
};

// ---- start-up and construction ----

TEST_F(HandoverManagerTest, StartUpMakesTheManagerOnlyWhereInterRATIsSupported) {
    kestros::prefs::setAppValue("iRATDebug", Value::dictionary({{"HandoverAlert", Value("TRUE")}}), kCXNDebugDomain);
    kestros::prefs::appSynchronize(kCXNDebugDomain);
    // With inter-RAT support off, start-up must neither make the manager nor read the alert
    // preference written above.
    policy->irat = false;
    CXO_StartLinkEvaluation();
    EXPECT_FALSE(CXO_HandoverManager::exists());
    EXPECT_FALSE(log().contains("HandoverAlert read from preference"));
    // A settings reload asks for the manager all the same.
    CXN_Logging::reloadiRATSettingsFromPreferences();
    EXPECT_FALSE(CXO_HandoverManager::exists());

    // The second half needs a fresh set-up with support on again. The preference is written once
    // more before start-up, which is when it is read.
    restart();
    kestros::prefs::setAppValue("iRATDebug", Value::dictionary({{"HandoverAlert", Value("TRUE")}}), kCXNDebugDomain);
    kestros::prefs::appSynchronize(kCXNDebugDomain);
    CXO_StartLinkEvaluation();
    EXPECT_TRUE(CXO_HandoverManager::exists());
    EXPECT_TRUE(log().contains("Handover Manager: Handover manager initialized"));
    EXPECT_TRUE(CXO_LinkEvalState().mHOAlertUIEnabled);
    // The coexistence service and the Wi-Fi service reach this same instance.
    EXPECT_EQ(&CXO_HandoverManagerSingleton(), static_cast<CXO_HandoverManagerInterface*>(&manager()));
    EXPECT_EQ(manager().getQueue()->label(), "com.quillon.Coexord.Handover");
}

TEST_F(HandoverManagerTest, ActiveHandoverSupportFollowsThePlatform) {
    struct Case {
        uint64_t platform;
        bool supported;
        int32_t serviceType;
    };
    // Three groups: 6 and 10 support active hand-over with service type 0, 2 and 4 have the same
    // service type without support, and the remaining ids have service type 1 without support.
    for (const Case& k : {Case{6, true, 0}, Case{10, true, 0}, Case{2, false, 0}, Case{4, false, 0}, Case{1, false, 1},
                          Case{11, false, 1}, Case{255, false, 1}}) {
        policy->getPlatformInfo().setCxoPlaformId(k.platform);
        // Platforms 6 and 10 log the same text, so without clearing, the line of the first would
        // satisfy the check for the second.
        log().clear();
        onQueue([&] { manager().updateActiveHandoverStatus(); });
        EXPECT_EQ(manager().isActiveHandoverSupported(), k.supported) << k.platform;
        EXPECT_EQ(manager().getIWLANServiceType(), k.serviceType) << k.platform;
        const std::string line = "Handover support status: " + std::to_string(int(k.supported)) +
                                 ", Device Service Type: " + std::to_string(k.serviceType);
        EXPECT_TRUE(log().contains(line)) << line;
    }
}

TEST_F(HandoverManagerTest, ServiceTypeTwoTurnsActiveHandoverOnForGood) {
    // Platform 4 gives no support by itself, as the table in the previous test shows, so the
    // support seen below can come only from the subscription.
    policy->getPlatformInfo().setCxoPlaformId(4);
    registerWiFi();
    auto client = registerClient(7);
    // The arguments of recordWithPolicy are application, algorithm type and service type. Service
    // type 2 turns support on and makes the voice record, application 1, be stored as FNK_Dv_Call.
    subscribe(ClientTelvane, {recordWithPolicy(1, 0, 2)});
    EXPECT_TRUE(manager().isActiveHandoverSupported());
    ASSERT_EQ(client->getHandoverContexts().size(), 1u);
    EXPECT_EQ(client->getHandoverContexts()[0]->getApplicationType(), uint64_t(FNK_Dv_Call));
    // The service type follows the new subscription back to 0, but support is not withdrawn with
    // it.
    subscribe(ClientTelvane, {recordWithPolicy(1, 0, 0)});
    EXPECT_EQ(manager().getIWLANServiceType(), 0);
    EXPECT_TRUE(manager().isActiveHandoverSupported());
}

TEST_F(HandoverManagerTest, AlgorithmTypeChangesOnlyWhileDynamic) {
    onQueue([&] { manager().setHandoverAlgorithmType(2); });
    EXPECT_EQ(manager().getHandoverAlgorithmType(FNK_DATA), 2);
    // Once the setting is no longer dynamic, the setter has no effect, so the 2 from before is
    // still read. The type is set without naming an application, and is read here once for data
    // and once for voice.
    manager().getiRATConfigController()->setHandoverAlgorithmSettingDynamic(false);
    onQueue([&] { manager().setHandoverAlgorithmType(1); });
    EXPECT_EQ(manager().getHandoverAlgorithmType(FNK_VOICE), 2);
}

// ---- registration ----

TEST_F(HandoverManagerTest, WiFiRemovalMarksTheLinkDownAndEvaluatesRegistrationDoesNot) {
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1)});
    // A subscription tells the client twice, so the next change is the third entry, index 2. A
    // record is application, link and reason: {1, 1, 0x10000} is voice on Wi-Fi, with link 0
    // standing for cellular.
    ASSERT_EQ(client->sent.size(), 2u);
    EXPECT_EQ(client->sent[0], (Records{{1, 1, 0x10000}}));

    // A null session with a kind means that the holder of that kind is gone. For Wi-Fi this sets
    // the link-down flag and runs a pass, which moves the context to cellular with reason 0x1.
    manager().updateControllerSession(nullptr, 1);
    drain();
    EXPECT_TRUE(CXO_LinkEvalState().mWiFiLinkDown);
    EXPECT_TRUE(log().contains("WiFi did not register, can't get state"));
    ASSERT_EQ(client->sent.size(), 3u);
    EXPECT_EQ(client->sent[2], (Records{{1, 0, 0x1}}));

    const size_t before = passes();
    registerWiFi();
    EXPECT_FALSE(CXO_LinkEvalState().mWiFiLinkDown);
    // Registering clears the flag but starts no pass, so the context stays on cellular until some
    // other event evaluates it.
    EXPECT_EQ(passes(), before);
    EXPECT_TRUE(log().contains("WiFi state: 0"));
}

TEST_F(HandoverManagerTest, ADepartingClientRemovesItselfNotTheFirstOfItsType) {
    registerClient(8);
    // The flag turns on with the first client of kind 7; a client of kind 8 leaves it off.
    EXPECT_FALSE(CXO_MetricsService::sharedInstance()->getMTXService());
    auto first = registerClient(7);
    EXPECT_TRUE(CXO_MetricsService::sharedInstance()->getMTXService());
    auto second = registerClient(7);
    EXPECT_EQ(manager().getiRATClientFromList(ClientTelvane), first);
    // The session passes itself, so it is removed by identity. A lookup by type would find the
    // first one registered and drop the wrong client.
    manager().releaseControllerSession(second, 7);
    drain();
    ASSERT_EQ(manager().iRATClients().size(), 2u);
    EXPECT_EQ(manager().iRATClients()[1], first);

    // Told only the kind, the manager drops the first client of its type.
    registerClient(7);
    // With no session to compare, the first of the type goes. The list holds kind 8, first and the
    // new client, so the new client moves up to index 1.
    manager().updateControllerSession(nullptr, 7);
    drain();
    ASSERT_EQ(manager().iRATClients().size(), 2u);
    EXPECT_EQ(manager().getiRATClientFromList(ClientTelvane), manager().iRATClients()[1]);
    EXPECT_NE(manager().iRATClients()[1], first);
    EXPECT_TRUE(log().contains("Handover Manager:remove iRAT Client (CXOTelvane) from Handover Manager "));
}

TEST_F(HandoverManagerTest, MotionAlarmsStopOnlyWhenNoClientKeepsAContext) {
    auto telephony = registerClient(7);
    auto network = registerClient(8);
    // Only the client of kind 8 has a context. The telephony client can therefore leave without
    // stopping motion updates, while the departure of this one stops them and sets the state back
    // to unknown.
    subscribe(ClientMeshold, {record(0)});
    manager().getMotionController()->updateMobilityState(CXO_MOTION_WALKING);
    manager().releaseControllerSession(telephony, 7);
    drain();
    EXPECT_EQ(manager().getMotionController()->getMobilityState(), CXO_MOTION_WALKING);
    manager().releaseControllerSession(network, 8);
    drain();
    EXPECT_EQ(manager().getMotionController()->getMobilityState(), CXO_MOTION_UNKNOWN);
}

TEST_F(HandoverManagerTest, ANewCallingOrTelephonyControllerReplacesTheHeldOne) {
    for (int64_t kind : {9, 10}) {
        // A lambda rather than a stored value, because the held controller changes between the
        // checks.
        auto held = [&] { return kind == 9 ? manager().getWiFiCallingController() : manager().getVoxlaneController(); };
        auto a = std::make_shared<CXN_AppController>();
        auto b = std::make_shared<CXN_AppController>();
        manager().updateControllerSession(a, kind);
        manager().updateControllerSession(b, kind);
        drain();
        EXPECT_EQ(held(), b) << kind;
        // A null session empties the slot, whichever controller is in it.
        manager().updateControllerSession(nullptr, kind);
        drain();
        EXPECT_FALSE(held()) << kind;
    }
    EXPECT_TRUE(log().contains("Handover Manager: Receivd WiFiCalling controller event controller"));
    EXPECT_TRUE(log().contains("Handover Manager: Receivd CXOVoxlane controller event controller"));
}

// A session that leaves after a newer one of its kind registered takes nothing with it.
TEST_F(HandoverManagerTest, AnOlderControllerLeavingKeepsTheNewerOneHeld) {
    for (int64_t kind : {1, 9, 10}) {
        SCOPED_TRACE(kind);
        restart();
        const auto held = [&] {
            return kind == 1 ? manager().getWiFiController()
                 : kind == 9 ? manager().getWiFiCallingController()
                             : manager().getVoxlaneController();
        };
        // Each kind needs its own controller class. Both sessions of a row have the same class, so
        // the manager can tell them apart only by identity.
        const auto make = [&]() -> std::shared_ptr<CXN_Controller> {
            if (kind == 1) return std::make_shared<CXN_WiFiController>();
            if (kind == 9) return std::make_shared<RecordingCallingController>();
            return std::make_shared<CXO_VoxlaneController>();
        };
        // For kinds 9 and 10, Wi-Fi has to be registered separately so that the context starts on
        // Wi-Fi. For kind 1, the two sessions under test are themselves the Wi-Fi controllers.
        if (kind != 1) registerWiFi();
        auto a = make();
        auto b = make();
        manager().updateControllerSession(a, kind);
        drain();
        // The newer Wi-Fi controller is the one with the service.
        if (kind == 1) wifiController = b;
        auto client = registerClient(7);
        manager().updateControllerSession(b, kind);
        drain();
        subscribe(ClientTelvane, {record(1)});
        // The context must be on Wi-Fi here, or a mistaken link-down caused by the older session
        // would go unnoticed below.
        ASSERT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_WIFI);
        const size_t sent = client->sent.size();
        const size_t before = passes();

        // Session a is no longer the held one, so its departure must leave the slot, the link-down
        // flag, the pass count and the client's records as they were.
        manager().releaseControllerSession(a, kind);
        drain();
        EXPECT_EQ(held(), b);
        EXPECT_FALSE(CXO_LinkEvalState().mWiFiLinkDown);
        EXPECT_EQ(passes(), before);
        EXPECT_EQ(client->sent.size(), sent);
        EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_WIFI);

        // The held one leaving clears it.
        manager().releaseControllerSession(b, kind);
        drain();
        EXPECT_FALSE(held());
        EXPECT_EQ(CXO_LinkEvalState().mWiFiLinkDown.load(), kind == 1);
        // Only the departure of the held Wi-Fi controller starts a pass. A calling or telephony
        // controller just empties its slot.
        EXPECT_EQ(passes(), before + (kind == 1 ? 1 : 0));
    }
}

TEST_F(HandoverManagerTest, ACallingClientsRegistrationConfiguresItsReporting) {
    struct Case {
        const char* what;
        std::optional<int64_t> placed;
        uint64_t interval;
    };
    // Without a file the interval is 40. With one, the value from RTPMetrics inside iRATPolicy is
    // used.
    for (const Case& k : {Case{"default", std::nullopt, 40}, Case{"placed file", 25, 25}}) {
        SCOPED_TRACE(k.what);
        restart();
        if (k.placed) {
            // The file is written after restart() and before this row first uses the manager, so
            // that its configuration can pick it up.
            auto file = kestros::root::path(kCXOiRATConfigPath);
            std::filesystem::create_directories(file.parent_path());
            ASSERT_TRUE(kestros::plist::writeFile(
                file,
                Value::dictionary({{"iRATPolicy",
                                    Value::dictionary({{"ActivePolicies", Value::dictionary({})},
                                                       {"RTPMetrics", Value::dictionary({{"PeriodicReportInterval",
                                                                                         Value(*k.placed)}})}})}}),
                kestros::plist::Format::Xml));
        }
        auto calling = std::make_shared<RecordingCallingController>();
        // What a previous call left behind.
        auto& r = calling->rtp();
        // Filled with non-zero values, so that a field the registration forgets to reset shows up.
        // The 9 in cumRxPktLoss is there to prove the opposite: it has to survive.
        r.rtpMetricsReportingStarted = true;
        r.callIdPrimaryMochelCall = 7;
        r.totalErasures = r.totalPlayBacks = r.sidPacketsReceived = r.erasuresInSpeech = r.timeStampRTPMetrics = 50;
        r.cumRxPktLoss = 9;
        manager().updateControllerSession(calling, CXOWiFiCalling);
        drain();
        ASSERT_EQ(calling->sent.size(), 1u);
        EXPECT_EQ(calling->sent[0].first, 1102u);
        EXPECT_EQ(calling->sent[0].second.getUInt("kCXOWiFiCallingMetricsConfig_PeriodicReportInterval"), k.interval);
        EXPECT_TRUE(log().contains("Configuring WiFi Calling RTP metrics report"));
        CXO_WiFiCallingRTPStats after;
        // The figures are copied out on the manager's queue, where registration handles them, and
        // compared afterwards from the copy.
        onQueue([&] { after = calling->rtp(); });
        EXPECT_FALSE(after.rtpMetricsReportingStarted);
        EXPECT_EQ(after.callIdPrimaryMochelCall, 0u);
        for (uint64_t v : {after.totalErasures, after.totalPlayBacks, after.sidPacketsReceived, after.erasuresInSpeech,
                           after.timeStampRTPMetrics})
            EXPECT_EQ(v, 0u);
        // Only the running totals go.
        EXPECT_EQ(after.cumRxPktLoss, 9u);

        // The client leaving sends nothing more.
        manager().releaseControllerSession(calling, CXOWiFiCalling);
        drain();
        // Still one message: leaving neither repeats nor withdraws the configuration sent at
        // registration.
        EXPECT_EQ(calling->sent.size(), 1u);
    }
}

TEST_F(HandoverManagerTest, KindsOutsideTheManagersAreIgnored) {
    // The kinds left out, 1 and 7 to 10, are the ones the other tests register with success. These
    // must add no client and must not be taken for a Wi-Fi change.
    for (int64_t kind : {0, 2, 3, 4, 5, 6, 11, 12, 13}) {
        auto c = std::make_shared<RecordingClient>();
        c->initWithConnection(nullptr, kind);
        manager().updateControllerSession(c, kind);
    }
    drain();
    EXPECT_TRUE(manager().iRATClients().empty());
    EXPECT_FALSE(log().contains("WiFi config changed."));
    EXPECT_FALSE(manager().getWiFiController());
}

TEST_F(HandoverManagerTest, LinkQualityReportsAreWantedWhileAContextExists) {
    registerWiFi();
    registerClient(7);
    subscribe(ClientTelvane, {record(1)});
    // One subscription runs an evaluation and notifies twice, yet reporting is enabled once,
    // because it follows the appearance of the first context.
    EXPECT_EQ(wifiService->enables, 1);
    subscribe(ClientTelvane, {});
    EXPECT_EQ(wifiService->disables, 1);
    EXPECT_TRUE(log().contains("toggleWiFiLQMIfNeeded: needLQM NO toggleWiFiLQM? Disabled"));

    // Without a Wi-Fi service nothing is enabled or disabled.
    serviceAttached = false;
    // The counters stay at 1 although a context comes and goes again, since there is no service to
    // call.
    subscribe(ClientTelvane, {record(1)});
    subscribe(ClientTelvane, {});
    EXPECT_EQ(wifiService->enables, 1);
    EXPECT_EQ(wifiService->disables, 1);
}

TEST_F(HandoverManagerTest, UnknownMessagesAreIgnored) {
    registerClient(7);
    send(999, Value::dictionary({}));
    // 1000 is an envelope that carries its own inner message id. 1003 is not handled, whereas the
    // round-trip update sent elsewhere as 1002 is.
    send(1000, Value::dictionary({{"kInternalMessageId", Value(uint64_t(1003))}}));
    // A plain string instead of a dictionary must be dropped as well. This call bypasses send(),
    // so the drain below is needed before the passes are counted.
    manager().updateControllerState(Value("not a message"));
    drain();
    EXPECT_EQ(passes(), 0u);
}

// ---- what starts a pass ----

TEST_F(HandoverManagerTest, PingPongGateSpacesLinkQualityPassesByMotion) {
    // The number of passes is counted after both reports. The client has no contexts, which is
    // enough for a pass to run and be counted.
    struct Case {
        int32_t motion;
        std::chrono::milliseconds first, second;
        size_t passes;
    };
    // Each case: a report after `first` (opens the gate), one after `second` more.
    for (const Case& k : {Case{CXO_MOTION_STATIONARY, 5000ms, 3000ms, 1}, Case{CXO_MOTION_STATIONARY, 5000ms, 5000ms, 2},
                          Case{CXO_MOTION_UNKNOWN, 5000ms, 4999ms, 1}, Case{CXO_MOTION_VEHICULAR, 5000ms, 5000ms, 2},
                          Case{CXO_MOTION_WALKING, 1000ms, 999ms, 1}, Case{CXO_MOTION_PEDESTRIAN, 1000ms, 1000ms, 2},
                          Case{CXO_MOTION_RUNNING, 250ms, 250ms, 2}, Case{CXO_MOTION_RUNNING, 200ms, 150ms, 1}}) {
        restart();
        registerClient(7);
        manager().getMotionController()->updateMobilityState(k.motion);
        log().clear();
        // The time before the first report matters too, because the gate also has to open for that
        // one. In the last row, running needs 250 ms: the report at 200 ms is refused, and the one
        // at 350 ms passes although only 150 ms lie between them. The gate counts from its last
        // opening or the restart, not from the last report. A wait of exactly the limit is enough.
        clock().advance(k.first);
        linkQualityReport();
        clock().advance(k.second);
        linkQualityReport();
        EXPECT_EQ(passes(), k.passes) << k.motion << " " << k.first.count() << "+" << k.second.count();
    }
}

// Cellular reports go through the same gate as link-quality reports. With motion unknown it stays
// closed for 5000 ms after an opening, so the report 3000 ms later is logged as received but
// starts nothing.
TEST_F(HandoverManagerTest, ACellularReportWhileTheGateIsClosedIsDropped) {
    registerClient(7);
    clock().advance(5000ms);
    send(406, Value::dictionary({}));
    EXPECT_EQ(passes(), 1u);
    clock().advance(3000ms);
    send(406, Value::dictionary({}));
    EXPECT_TRUE(log().contains("Handover Manager received Cellular link metrics"));
    EXPECT_EQ(passes(), 1u);
    // Nothing waits for the gate to open.
    clock().advance(5000ms);
    drain();
    EXPECT_EQ(passes(), 1u);
    // Only a new report uses the gate that has been open again since 5000 ms after the first pass.
    // The dropped one is not made up for.
    send(406, Value::dictionary({}));
    EXPECT_EQ(passes(), 2u);
}

TEST_F(HandoverManagerTest, TheGateLogsTheMotionStateAndUnknownOnlyWhenItOpens) {
    struct Case {
        int32_t motion;
        const char* line;
        bool whenClosed;
    };
    for (const Case& k : {Case{CXO_MOTION_UNKNOWN, "Device motion: UNKNOWN", false},
                          Case{CXO_MOTION_STATIONARY, "Device motion: STATIONARY", true},
                          Case{CXO_MOTION_VEHICULAR, "Device motion: VEHICULAR", true}}) {
        SCOPED_TRACE(k.line);
        restart();
        // A client without contexts: the pass itself logs no motion state.
        registerClient(7);
        manager().getMotionController()->updateMobilityState(k.motion);
        // 3000 ms is short of the 5000 ms that these three motion states need, so the first report
        // meets a closed gate.
        clock().advance(3000ms);
        log().clear();
        linkQualityReport();
        EXPECT_TRUE(log().contains("No need of Handover Evaluation: Evaluation Criteria not met."));
        EXPECT_EQ(log().contains(k.line), k.whenClosed);
        // 3000 + 2000 reaches the 5000 ms, which works only because the refused report did not
        // restart the wait.
        clock().advance(2000ms);
        log().clear();
        linkQualityReport();
        EXPECT_TRUE(log().contains("Evaluating WiFi versus Cellular link preference."));
        EXPECT_TRUE(log().contains(k.line));
    }
}

TEST_F(HandoverManagerTest, ACellularToWiFiChangeIsRecordedWithCallStateMotionAndReason) {
    // Wi-Fi is registered but not primary, which places both contexts on cellular. This first
    // placement is not a change, so the cache is still empty.
    wifiService->primary = false;
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1), record(0)});
    auto voice = client->getMobilityContextFromList(FNK_VOICE);
    ASSERT_EQ(voice->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
    EXPECT_TRUE(cache().empty());
    // Only the voice context gets an active call, so that the two entries recorded below differ in
    // that field.
    onQueue([&] { voice->setCallState(true); });
    wifiService->primary = true;
    manager().getMotionController()->updateMobilityState(CXO_MOTION_WALKING);
    // Past the stickiness, which holds the data context once the voice test found Wi-Fi primary.
    clock().advance(6s);
    // Motion starts a pass without asking the gate, so the time moved above is needed only for the
    // stickiness of the contexts.
    motionMessage();
    EXPECT_EQ(client->sent.back(), (Records{{1, 1, 0x10000}, {0, 1, 0x10000}}));
    const auto changes = cache();
    ASSERT_EQ(changes.size(), 2u);
    // Entries follow the order of the contexts: voice with its call first, then data without one.
    // Motion and reason are the same for both because one pass moved them.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].mType(), kCXOHORecordCellularToWiFi);
        EXPECT_EQ(changes[i].mCallActive(), i == 0);
        EXPECT_EQ(changes[i].mApp(), i == 0 ? uint64_t(FNK_VOICE) : uint64_t(FNK_DATA));
        EXPECT_EQ(changes[i].mMob(), CXO_MOTION_WALKING);
        EXPECT_EQ(changes[i].mReason(), 0x10000);
    }
    // Counted into the cellular-to-Wi-Fi record.
    const auto* c2w = CXO_MetricsService::sharedInstance()->getiRATMetricCellularToWifi();
    EXPECT_EQ(c2w->count, 2u);
    EXPECT_EQ(c2w->callStatus.nCallActive, 1u);
    EXPECT_EQ(c2w->mobStatus.nWalking, 2u);
    EXPECT_EQ(c2w->reason.nWiFiGood, 2u);
}

TEST_F(HandoverManagerTest, PassesStartedByOtherEventsDoNotMoveTheGate) {
    registerClient(7);
    clock().advance(5000ms);
    linkQualityReport();
    // The restart mark is cleared by the first link-quality pass.
    EXPECT_FALSE(CXO_LinkEvalState().miRatRestarted);
    clock().advance(3000ms);
    // The gate opened at 5000 ms, and these two passes run at 8000 ms. If they moved it, the
    // report at 10000 ms would come after only 2000 ms and be refused.
    motionMessage();
    send(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(1))}}));
    clock().advance(2000ms);
    log().clear();
    linkQualityReport();
    EXPECT_TRUE(log().contains("Evaluating WiFi versus Cellular link preference."));
    // The report at 10000 ms opened the gate, so one 1000 ms later is refused. This shows that
    // link-quality passes do move it.
    clock().advance(1000ms);
    linkQualityReport();
    EXPECT_TRUE(log().contains("No need of Handover Evaluation: Evaluation Criteria not met."));
}

TEST_F(HandoverManagerTest, WiFiLinkUpHandsTheFiguresToTheServiceAndResetsTheVoiceMultiplier) {
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1)});
    onQueue([&] { manager().setPingPongTimerMultipler(90, ClientTelvane, FNK_VOICE); });
    EXPECT_EQ(client->getHandoverContexts()[0]->getPingPongAvoidanceTimerMultiplier(), 90u);
    const size_t before = passes();
    // Status 0 is link up and 1 is link down. The message has no SNR, so the service is handed 0
    // for it along with the RSSI of -61.
    send(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(0))}, {"kCXOM_WiFi_RSSI", Value(int64_t(-61))}}));
    // Link up drops the voice multiplier from 90 to 1, so a long hold set before does not keep
    // voice on cellular after Wi-Fi returns.
    EXPECT_EQ(client->getHandoverContexts()[0]->getPingPongAvoidanceTimerMultiplier(), 1u);
    EXPECT_EQ(wifiService->rssi, std::vector<int64_t>{-61});
    EXPECT_EQ(wifiService->snr, std::vector<int64_t>{0});
    EXPECT_EQ(passes(), before + 1);

    // A message without a body is logged and dropped, with neither new figures nor a pass.
    send(103, Value());
    EXPECT_TRUE(log().contains("Handover Manager:Empty message received"));
    EXPECT_EQ(passes(), before + 1);
}

// A link-down state change moves a context on Wi-Fi to cellular at once, with or without a
// link-quality report since start-up.
TEST_F(HandoverManagerTest, LinkDownMovesWiFiContextsToCellular) {
    for (bool reportFirst : {true, false}) {
        restart();
        registerWiFi();
        auto client = registerClient(7);
        subscribe(ClientTelvane, {record(1)});
        ASSERT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_WIFI);
        if (reportFirst) {
            clock().advance(6s);
            linkQualityReport();
        }
        // Confirms that the two rounds really differ: the restart mark is gone only in the round
        // that had a link-quality report.
        EXPECT_EQ(CXO_LinkEvalState().miRatRestarted, !reportFirst);
        send(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(1))}}));
        EXPECT_TRUE(CXO_LinkEvalState().mWiFiLinkDown);
        ASSERT_FALSE(client->sent.empty());
        // Reason 0x2 means that the service is there but the link cannot be used, unlike 0x1 for a
        // missing controller or service. The move counts as a change because the context was on
        // Wi-Fi before.
        EXPECT_EQ(client->sent.back(), (Records{{1, 0, 0x2}})) << reportFirst;
        ASSERT_EQ(cache().size(), 1u);
        EXPECT_EQ(cache()[0].mType(), kCXOHORecordWiFiToCellular);
        // The reason names go with the call-end record.
        EXPECT_EQ(CXO_MetricsService::sharedInstance()->getCXOWiFiCallingEnd()->Call_End_Reason, "wNotReady");
    }
}

// ---- the pass ----

TEST_F(HandoverManagerTest, SubscriptionEvaluatesFreshContextsAndNotifiesTwice) {
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1), record(0)});
    // The first notification comes from the evaluation of the fresh contexts, the second is the
    // one for connection setup. They carry equal records, so a client must accept the same
    // preference twice.
    ASSERT_EQ(client->sent.size(), 2u);
    EXPECT_EQ(client->sent[0], (Records{{1, 1, 0x10000}, {0, 1, 0x10000}}));
    EXPECT_EQ(client->sent[1], client->sent[0]);
    EXPECT_TRUE(log().contains("Send Link Preference Notification at connection setup"));
    // From link type 2 no change is counted.
    EXPECT_TRUE(cache().empty());
}

// An empty subscription is an unsubscribe: the contexts go, the motion alarms stop while motion
// awareness is on, and nothing is evaluated or sent.
TEST_F(HandoverManagerTest, AnEmptySubscriptionEmptiesTheClientAndStopsMotionWithoutAPass) {
    for (bool aware : {true, false}) {
        SCOPED_TRACE(aware);
        registerWiFi();
        auto client = registerClient(7);
        subscribe(ClientTelvane, {record(1), record(0)});
        ASSERT_EQ(client->getHandoverContexts().size(), 2u);
        // Switched after the subscription, so that only the unsubscribe differs between the two
        // rounds.
        manager().getiRATConfigController()->setMobilityStateAwarenessEnabled(aware);
        manager().getMotionController()->updateMobilityState(CXO_MOTION_WALKING);
        const size_t passesBefore = passes();
        const size_t sentBefore = client->messages.size();
        subscribe(ClientTelvane, {});
        EXPECT_TRUE(client->getHandoverContexts().empty());
        // Stopping the alarms sets the motion state back to unknown. With awareness off nothing is
        // stopped, and walking stays.
        EXPECT_EQ(manager().getMotionController()->getMobilityState(), aware ? CXO_MOTION_UNKNOWN : CXO_MOTION_WALKING);
        EXPECT_EQ(passes(), passesBefore);
        EXPECT_EQ(client->messages.size(), sentBefore);
        EXPECT_TRUE(log().contains("Removing all contexts from iRAT client."));
        restart();
    }
}

TEST_F(HandoverManagerTest, APassWithoutChangesSendsNothing) {
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1)});
    motionMessage(2);
    send(1000, Value::dictionary({{"kInternalMessageId", Value(uint64_t(1002))},
                                  {"kInternalMessageArgs", Value::dictionary({{"kCXOM_IKEv2_RTT_UPDATE", Value(int64_t(150))}})}}));
    // The subscription, the motion message and the round-trip update each run one pass. The two
    // notifications are both from the subscription, as the later passes found voice already on
    // Wi-Fi.
    EXPECT_EQ(passes(), 3u);
    EXPECT_EQ(client->sent.size(), 2u);
    EXPECT_TRUE(log().contains("Link preference did not change for application type =1 for client =1 current link type =1 "));
    EXPECT_TRUE(log().contains("handleMotionUpdate received: handleMotionUpdate: motion state: 2"));
    EXPECT_TRUE(log().contains("handleIKEv2RTTUpdate received: handleIKEv2RTTUpdate: RTT: 150"));
}

TEST_F(HandoverManagerTest, ReasonsFollowTheWiFiState) {
    struct Case {
        bool wifi, service, associated, primary;
        uint64_t link, reason;
    };
    for (const Case& k : {Case{false, false, false, false, 0, 0x1}, Case{true, false, true, true, 0, 0x1},
                          Case{true, true, false, true, 0, 0x2}, Case{true, true, true, false, 0, 0x2},
                          Case{true, true, true, true, 1, 0x10000}}) {
        restart();
        // These settings come before the registration and the subscription, because the
        // subscription already evaluates them.
        serviceAttached = k.service;
        wifiService->associated = k.associated;
        wifiService->primary = k.primary;
        if (k.wifi) registerWiFi();
        auto client = registerClient(8);
        subscribe(ClientMeshold, {record(0)});
        ASSERT_FALSE(client->sent.empty());
        EXPECT_EQ(client->sent[0], (Records{{0, k.link, k.reason}})) << k.wifi << k.service << k.associated << k.primary;
    }
}

TEST_F(HandoverManagerTest, CellularContextIsEvaluatedAtOnceWhileWiFiWasNotPrimary) {
    wifiService->primary = false;
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1)});
    ASSERT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
    log().clear();
    // No time has passed since the context went to cellular. It is still evaluated, because it is
    // there for lack of a primary Wi-Fi and not by preference, and the stickiness applies only to
    // the second case.
    motionMessage();
    EXPECT_TRUE(log().contains("{FNK_VOICE}invoking evaluate link"));
    EXPECT_FALSE(log().contains("Skipping link evaluation"));
}

TEST_F(HandoverManagerTest, CellularStickinessHoldsAnIdleContextForItsMultipliedTime) {
    registerWiFi();
    auto client = registerClient(7);
    // Best link preferred: an evaluated context goes to cellular while Wi-Fi is primary.
    subscribe(ClientTelvane, {recordWithPolicy(1, 1, 0)});
    auto voice = client->getHandoverContexts()[0];
    ASSERT_EQ(voice->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
    onQueue([&] { manager().setPingPongTimerMultipler(90, ClientTelvane, FNK_VOICE); });
    // The stationary threshold is 5000 ms and the multiplier 90, so the hold lasts 450000 ms. At
    // 449 s the context is skipped, one second later it is evaluated.
    clock().advance(449s);
    log().clear();
    motionMessage();
    EXPECT_TRUE(log().contains("{FNK_VOICE}Skipping link evaluation for client connected on cellular link"));
    EXPECT_TRUE(log().contains("effective blackout:450000"));
    EXPECT_EQ(voice->getPingPongAvoidanceTimerMultiplier(), 90u);
    clock().advance(1s);
    log().clear();
    motionMessage();
    EXPECT_TRUE(log().contains("WiFi link evaluation criteria met: CellularStickinessThreaholdStationary"));
    EXPECT_TRUE(log().contains("{FNK_VOICE}invoking evaluate link"));
    // The multiplier is used up by the release. While the context was being skipped it stayed at
    // 90.
    EXPECT_EQ(voice->getPingPongAvoidanceTimerMultiplier(), 1u);
}

TEST_F(HandoverManagerTest, CellularStickinessThresholdsByMotionAndCallState) {
    struct Case {
        int32_t motion;
        bool active;
        const char* released;
    };
    for (const Case& k : {Case{CXO_MOTION_STATIONARY, true, "CellularStickinessThreaholdStationaryActive"},
                          Case{CXO_MOTION_UNKNOWN, false, "CellularStickinessThreaholdStationary"},
                          Case{CXO_MOTION_RUNNING, true, "Motion state not stationary, active"},
                          Case{CXO_MOTION_WALKING, false, "Motion state not stationary, idle"}}) {
        restart();
        registerWiFi();
        auto config = manager().getiRATConfigController();
        // Four different values, so that picking the wrong threshold releases the context too
        // early or too late. Unknown motion uses the stationary thresholds, while walking and
        // running use the other two, each split by whether a call is active.
        config->setCellularStickinessThreaholdStationaryActive(1000);
        config->setCellularStickinessThreaholdStationary(2000);
        config->setCellularStickinessThreaholdActive(3000);
        config->setCellularStickinessThreaholdIdle(4000);
        const int64_t required = k.motion == CXO_MOTION_STATIONARY ? 1000 : k.motion == CXO_MOTION_UNKNOWN ? 2000
                               : k.motion == CXO_MOTION_RUNNING  ? 3000 : 4000;
        auto client = registerClient(7);
        subscribe(ClientTelvane, {recordWithPolicy(0, 1, 0)});
        auto data = client->getHandoverContexts()[0];
        data->setCallState(k.active);
        manager().getMotionController()->updateMobilityState(k.motion);
        // One millisecond before the threshold the context is still held, and at exactly the
        // threshold it is released. The skipped pass in between does not restart the time.
        clock().advance(std::chrono::milliseconds(required - 1));
        log().clear();
        motionMessage();
        EXPECT_TRUE(log().contains("Skipping link evaluation")) << k.released;
        clock().advance(1ms);
        motionMessage();
        EXPECT_TRUE(log().contains(std::string("WiFi link evaluation criteria met: ") + k.released)) << k.released;
    }
}

// The multiplied stickiness of an idle context stops at the end of the range.
TEST_F(HandoverManagerTest, ExtremeStickinessThresholdsSaturate) {
    struct Case {
        int32_t motion;
        int64_t threshold;
        bool released;
        const char* line;
    };
    // INT64_MAX times 90 does not fit, so the hold stays at INT64_MAX and the context is not
    // released. INT64_MIN stays at the lower end, and the one second that has passed is already
    // more than that. A wrapped product would change the sign or the size of the hold.
    for (const Case& k : {Case{CXO_MOTION_STATIONARY, INT64_MAX, false, "effective blackout:9223372036854775807"},
                          Case{CXO_MOTION_WALKING, INT64_MAX, false, "effectiveBlackout time:9223372036854775807 "},
                          Case{CXO_MOTION_STATIONARY, INT64_MIN, true, "effective blackout:-9223372036854775808"},
                          Case{CXO_MOTION_WALKING, INT64_MIN, true, "effectiveBlackout time:-9223372036854775808 "}}) {
        SCOPED_TRACE(k.line);
        restart();
        registerWiFi();
        auto config = manager().getiRATConfigController();
        // Both idle thresholds are set because the row's motion decides which one is read. The two
        // branches word their log lines differently, hence the separate texts in the table.
        config->setCellularStickinessThreaholdStationary(k.threshold);
        config->setCellularStickinessThreaholdIdle(k.threshold);
        auto client = registerClient(7);
        subscribe(ClientTelvane, {recordWithPolicy(1, 1, 0)});
        onQueue([&] { manager().setPingPongTimerMultipler(90, ClientTelvane, FNK_VOICE); });
        manager().getMotionController()->updateMobilityState(k.motion);
        clock().advance(1s);
        log().clear();
        motionMessage();
        EXPECT_TRUE(log().contains(k.line));
        EXPECT_EQ(log().contains("Skipping link evaluation"), !k.released);
    }
}

TEST_F(HandoverManagerTest, ARecordWithoutPolicyKeepsThePreviousRecordsServiceType) {
    registerWiFi();
    auto client = registerClient(7);
    subscribe(ClientTelvane, {recordWithPolicy(1, 0, 2), record(1), record(0)});
    std::vector<uint64_t> stored;
    for (const auto& c : client->getHandoverContexts()) stored.push_back(c->getApplicationType());
    // The second record has no policy and inherits service type 2 from the one before, so it too
    // is stored as 2 instead of 1. Data stays 0 under that service type.
    EXPECT_EQ(stored, (std::vector<uint64_t>{2, 2, 0}));
    // Told as voice.
    ASSERT_FALSE(client->sent.empty());
    // The stored 2 is turned back into 1 on the way out, so the client sees the application type
    // it subscribed with.
    EXPECT_EQ(client->sent[0][1].application, 1u);
}

// The iRAT client on the server queue: tags what it forwards with its client type, drops what
// lacks the application list.
TEST_F(HandoverManagerTest, TheClientForwardsSubscriptionsTaggedWithItsType) {
    registerWiFi();
    auto client = registerClient(8);
    // The client takes messages in the connection's own format, so the dictionary is converted
    // first, as it would arrive from a peer.
    const auto qpcMessage = [](uint64_t id, Value args) { return kestros::qpc::fromPlist(message(id, std::move(args))); };
    // A subscription without arguments, a status update without an application list and an unknown
    // id. Each is dropped in the client with its own log line, so the manager creates no context.
    client->handleMessage(kestros::qpc::fromPlist(Value::dictionary({{"kMessageId", Value(uint64_t(400))}})));
    client->handleMessage(qpcMessage(401, Value::dictionary({{"kCXOServiceStatus", Value(uint64_t(1))}})));
    client->handleMessage(qpcMessage(700, Value::dictionary({})));
    drain();
    EXPECT_TRUE(log().contains("Discarding invalid Subscribe message from FNK client"));
    EXPECT_TRUE(log().contains("Discarding invalid status update message from Telvane client"));
    EXPECT_TRUE(log().contains("Received unsupported iRAT client message"));
    EXPECT_TRUE(client->getHandoverContexts().empty());

    client->handleMessage(qpcMessage(400, Value::dictionary({{"kCXOApplicationTypeList", Value::array({record(0)})}})));
    drain();
    ASSERT_EQ(client->getHandoverContexts().size(), 1u);
    EXPECT_EQ(client->sent.size(), 2u);
    // The message does not name its sender. The type 2 comes from the kind 8 with which the client
    // was registered.
    EXPECT_TRUE(log().contains("Message received from client 2(ClientMeshold) "));
}

TEST_F(HandoverManagerTest, ANoClientPassOnlyLogs) {
    // Called directly on the manager's queue, because without a client there is no subscription
    // that would start a pass.
    onQueue([&] { manager().evaluateHandover(); });
    EXPECT_TRUE(log().contains("Evaluate Handover: No iRAT client available."));
}

}  // namespace

namespace {

// A subscription without policy information sets both types back to 0; one from a client the
// manager does not list still sets them and runs a pass, but keeps no context and tells nobody.
TEST_F(HandoverManagerTest, EverySubscriptionSetsTheAlgorithmAndServiceTypes) {
    registerWiFi();
    auto telephony = registerClient(7);
    // This client is set up but never registered with the manager, so the subscription sent in its
    // name below finds no entry in the list.
    auto companion = std::make_shared<RecordingClient>();
    companion->initWithConnection(nullptr, 11);
    subscribe(ClientTelvane, {recordWithPolicy(1, 1, 2)});
    EXPECT_EQ(manager().getHandoverAlgorithmType(FNK_VOICE), 1);
    EXPECT_EQ(manager().getIWLANServiceType(), 2);
    subscribe(ClientTelvane, {record(1), record(0)});
    // The records carry no policy, so both types go back to 0 instead of keeping the values of the
    // previous subscription.
    EXPECT_EQ(manager().getHandoverAlgorithmType(FNK_VOICE), 0);
    EXPECT_EQ(manager().getIWLANServiceType(), 0);
    const size_t before = passes();
    const size_t told = telephony->sent.size();
    // The types are shared by the whole manager, so a subscription for an unlisted client changes
    // them for the telephony client as well.
    subscribe(ClientLKS, {recordWithPolicy(0, 2, 2)});
    EXPECT_EQ(manager().getHandoverAlgorithmType(FNK_VOICE), 2);
    EXPECT_EQ(manager().getIWLANServiceType(), 2);
    EXPECT_EQ(passes(), before + 1);
    EXPECT_TRUE(companion->getHandoverContexts().empty());
    EXPECT_TRUE(companion->sent.empty());
    // The pass also covered the telephony client, but its preferences did not change, so it is
    // told nothing.
    EXPECT_EQ(telephony->sent.size(), told);
    EXPECT_EQ(telephony->getHandoverContexts().size(), 2u);
}

// The hooks that would attach the symptom service and the baseband signal client run when Wi-Fi
// registers with both switches on, and attach nothing.
TEST_F(HandoverManagerTest, WiFiRegistrationAttachesNeitherSymptomsNorBasebandClient) {
    // One switch is on by default and is checked here, the other is turned on below. Both must be
    // on before Wi-Fi registers, or the empty results would only show that a switch was off.
    ASSERT_TRUE(manager().getiRATConfigController()->qmiClientEnabled());
    onQueue([&] { manager().getiRATConfigController()->setSymtompsMetricsEnabled(true); });
    registerWiFi();
    EXPECT_EQ(manager().getWiFiController(), wifiController);
    EXPECT_FALSE(manager().getQMIClient());
    EXPECT_EQ(manager().getSymptomsService(), nullptr);
}

}  // namespace
