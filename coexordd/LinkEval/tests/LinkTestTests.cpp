// The Wi-Fi link tests: which link an application gets for the Wi-Fi figures, the motion state
// and the configuration, and which reason bits explain it.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_MotionController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

using namespace linkeval_testing;

namespace {

using Records = std::vector<LinkRecord>;

// The figures of one case; unset ones keep the scripted service's good link.
struct Link {
    // The defaults lie well inside the limits used below: SNR 40 and RSSI -50 pass even with the
    // running margin, and a load of 0 passes too. A case therefore names just the figures it is
    // about.
    int64_t snr = 40, rssi = -50, cca = 0;
    double txPer = -1, fwTxPer = -1, beaconPer = -1;  // below 0: not valid
};

// One evaluation and its expected result. The link field is where the context is now, and the
// answer is 1 for Wi-Fi and 0 for cellular. The reasons field is compared as a whole mask, so an
// unexpected additional bit fails the case just as a missing one does.
struct Case {
    const char* what;
    uint64_t app;
    bool active;
    int32_t link;
    Link figures;
    int32_t motion;
    int32_t answer;
    uint32_t reasons;
};

// Starts each test past the start-up rule with Wi-Fi registered, so evaluateLink() answers from
// the figures. A test that needs the rule itself, or an unregistered Wi-Fi, has to call restart()
// first.
class LinkTestTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        registerWiFi();
        // The first link-quality report ends the start-up rule.
        linkQualityReport();
    }
    // Overwrites every figure on each call, so nothing from the previous case is left in the
    // service. The primary flag is not among them and keeps its value.
    void script(const Link& l) {
        wifiService->currentSNR = l.snr;
        wifiService->currentRSSI = l.rssi;
        wifiService->cca = l.cca;
        // The sign carries the validity: -1 becomes an invalid rate stored as 0, while 0 itself is
        // a valid rate without loss. An invalid rate with a non-zero value cannot be expressed
        // here and has to be written to the service directly.
        wifiService->txPerValid = l.txPer >= 0;
        wifiService->txPer = std::max(l.txPer, 0.0);
        wifiService->fwTxPerValid = l.fwTxPer >= 0;
        wifiService->fwTxPer = std::max(l.fwTxPer, 0.0);
        wifiService->beaconPerValid = l.beaconPer >= 0;
        wifiService->beaconPer = std::max(l.beaconPer, 0.0);
    }
    // Returns the answer together with the reason bits. Both are read in the same queued block as
    // the evaluation, so the bits belong to this answer. The block writes to a local by reference,
    // so it has to have finished when onQueue() returns.
    std::pair<int32_t, uint32_t> evaluate(uint64_t app, bool active, int32_t link) {
        std::pair<int32_t, uint32_t> out;
        onQueue([&] {
            // The bits are cleared first; otherwise those set by an earlier case would still be in
            // the mask and the exact comparison in run() would fail.
            manager().initHandoverReasonCode();
            out.first = manager().evaluateLink(0, app, active, link);
            out.second = manager().handoverReasonCode();
        });
        return out;
    }
    // Puts the figures and the motion state in place before evaluating, since both feed the
    // thresholds. The checks are EXPECT, so a wrong answer still shows its reason bits, and the
    // trace names the case.
    void run(const Case& k) {
        SCOPED_TRACE(k.what);
        script(k.figures);
        manager().getMotionController()->updateMobilityState(k.motion);
        const auto [answer, reasons] = evaluate(k.app, k.active, k.link);
        EXPECT_EQ(answer, k.answer);
        EXPECT_EQ(reasons, k.reasons) << std::hex << reasons;
    }
};

// N is a context that has no link yet. It is neither on Wi-Fi nor on cellular, and the voice
// signal test is not applied to it: SNR 0 still answers Wi-Fi in the table below.
constexpr int32_t W = CXO_IWLAN_WIFI, C = CXO_IWLAN_CELLULAR, N = CXO_IWLAN_NOT_INIT;
constexpr int32_t STILL = CXO_MOTION_STATIONARY, WALK = CXO_MOTION_WALKING, RUN = CXO_MOTION_RUNNING,
                  CAR = CXO_MOTION_VEHICULAR, FOOT = CXO_MOTION_PEDESTRIAN, UNKNOWN = CXO_MOTION_UNKNOWN;

// The base limits are SNR 16 and RSSI -85, and a figure equal to its limit passes. Motion raises
// them: walking makes the SNR limit 16 + 3 = 19, so 18 fails and 19 passes; running makes it 16 +
// 6 = 22, so 21 fails. The RSSI rows at -83 and -80 are over the base of -85 and fail through the
// margin alone.
TEST_F(LinkTestTest, SignalThresholdsWithHysteresisByMotion) {
    // Bit 0x4 stands for a failed SNR, 0x8 for a failed RSSI, and both together give 0xC. Here
    // 0x10000 comes with each Wi-Fi answer. A context on cellular that is refused for its signal
    // gets an empty mask, so the mask alone does not tell a refusal from a missing evaluation.
    const Case cases[] = {
        {"good idle voice stays", 1, false, W, {}, STILL, 1, 0x10000},
        {"at both stay thresholds", 1, false, W, {.snr = 16, .rssi = -85}, STILL, 1, 0x10000},
        {"SNR under the stay threshold", 1, false, W, {.snr = 15}, STILL, 0, 0x4},
        {"RSSI under the stay threshold", 1, false, W, {.rssi = -86}, STILL, 0, 0x8},
        {"both under", 1, false, W, {.snr = 10, .rssi = -90}, STILL, 0, 0xC},
        {"entry from cellular gives no signal bit", 1, false, C, {.snr = 15}, STILL, 0, 0},
        {"entry from cellular at the thresholds", 1, false, C, {.snr = 16, .rssi = -85}, STILL, 1, 0x10000},
        {"walking adds 3 dB to SNR", 1, false, W, {.snr = 18}, WALK, 0, 0x4},
        {"walking at 19 dB", 1, false, W, {.snr = 19}, WALK, 1, 0x10000},
        {"pedestrian as walking", 1, false, W, {.rssi = -83}, FOOT, 0, 0x8},
        {"running adds 6 dB", 1, false, W, {.snr = 21}, RUN, 0, 0x4},
        {"running RSSI", 1, false, W, {.rssi = -80}, RUN, 0, 0x8},
        {"vehicular adds nothing", 1, false, W, {.snr = 16, .rssi = -85}, CAR, 1, 0x10000},
        {"unknown adds nothing", 1, false, W, {.snr = 16}, UNKNOWN, 1, 0x10000},
        {"active voice on Wi-Fi", 1, true, W, {.snr = 15}, STILL, 0, 0x4},
        {"active voice, running", 1, true, W, {.snr = 21, .rssi = -80}, RUN, 0, 0xC},
        {"relayed call as voice", 2, false, W, {.snr = 15}, STILL, 0, 0x4},
        {"data ignores the signal", 0, false, W, {.snr = 0, .rssi = -100}, STILL, 1, 0x10000},
        {"active data too", 0, true, W, {.snr = 0}, STILL, 1, 0x10000},
        {"unsupported application", 5, false, W, {.snr = 0}, STILL, 1, 0x10000},
        {"voice without a context link", 1, false, N, {.snr = 0}, STILL, 1, 0x10000},
    };
    for (const Case& k : cases) run(k);
}

// For idle voice each valid rate has to be over 0.30 to give a refusal: 0.31 with a firmware rate
// of 0.10 stays, 0.31 with 0.31 leaves, and a single valid rate decides alone. Active voice looks
// at the transmit rate and ignores the firmware one, so an invalid transmit rate with firmware at
// 0.9 stays.
TEST_F(LinkTestTest, TransmitErrorsBeaconLossAndChannelLoad) {
    // The limits differ at equality. Transmit errors of 0.30 and beacon loss of 0.80 still pass,
    // while a load of 20 already fails and 19 passes. The bits are 0x10, 0x20 and 0x40 for errors,
    // load and beacon loss. A bit can also come with a Wi-Fi answer: 0x10040 and 0x10020 record a
    // bad figure that did not decide.
    const Case cases[] = {
        {"idle, both rates invalid", 1, false, W, {}, STILL, 1, 0x10000},
        {"idle, tx over, firmware invalid", 1, false, W, {.txPer = 0.31}, STILL, 0, 0x10},
        {"idle, tx over, firmware under", 1, false, W, {.txPer = 0.31, .fwTxPer = 0.10}, STILL, 1, 0x10000},
        {"idle, both over", 1, false, W, {.txPer = 0.5, .fwTxPer = 0.31}, STILL, 0, 0x10},
        {"idle, tx at the threshold", 1, false, W, {.txPer = 0.30, .fwTxPer = 0.9}, STILL, 1, 0x10000},
        {"idle, tx invalid, firmware over", 1, false, W, {.fwTxPer = 0.9}, STILL, 0, 0x10},
        {"idle from cellular", 1, false, C, {.txPer = 0.31}, STILL, 0, 0x10},
        {"active voice, tx over", 1, true, W, {.txPer = 0.31}, STILL, 0, 0x10},
        {"active voice, tx invalid", 1, true, W, {.fwTxPer = 0.9}, STILL, 1, 0x10000},
        {"active data, tx over", 0, true, W, {.txPer = 0.9}, STILL, 1, 0x10000},
        {"active relayed call, tx over is not tested", 2, true, W, {.txPer = 0.9}, STILL, 1, 0x10000},
        {"active relayed call from cellular, tx over", 2, true, C, {.txPer = 0.9}, STILL, 1, 0x10000},
        {"beacon loss over the stay limit", 1, false, W, {.beaconPer = 0.81}, STILL, 0, 0x40},
        {"beacon loss at the limit", 1, false, W, {.beaconPer = 0.80}, STILL, 1, 0x10000},
        {"beacon loss from cellular", 1, false, C, {.beaconPer = 0.9}, STILL, 0, 0x40},
        {"beacon loss does not count for an active call", 1, true, W, {.beaconPer = 0.9}, STILL, 1, 0x10040},
        {"idle load at the threshold is bad", 1, false, W, {.cca = 20}, STILL, 0, 0x20},
        {"idle load under", 1, false, W, {.cca = 19}, STILL, 1, 0x10000},
        {"active load on Wi-Fi is not tested", 1, true, W, {.cca = 90}, STILL, 1, 0x10000},
        {"active load from cellular", 1, true, C, {.cca = 20}, STILL, 0, 0x20},
        {"idle data with a bad load still gets Wi-Fi", 0, false, W, {.cca = 90}, STILL, 1, 0x10020},
    };
    for (const Case& k : cases) run(k);
}

// Until the first link-quality report a context on Wi-Fi keeps Wi-Fi, unless the link is down.
TEST_F(LinkTestTest, TheStartUpRuleKeepsWiFiContextsOnWiFi) {
    // The ruleLogged field separates the two ways to answer Wi-Fi. The rule answers 1 with an
    // empty mask and writes its line; the ordinary tests answer 1 with 0x10000 and do not.
    // Refusals carry 0x1 without a Wi-Fi controller and 0x2 with the link down, and when both hold
    // just 0x1 is given.
    struct StartUp {
        const char* what;
        bool restarted, wifi, down;
        int32_t link;
        int32_t answer;
        uint32_t reasons;
        bool ruleLogged;
    };
    const StartUp cases[] = {
        {"restarted, on Wi-Fi, no Wi-Fi controller", true, false, false, W, 1, 0, true},
        {"restarted, on cellular, no Wi-Fi controller", true, false, false, C, 0, 0x1, false},
        {"restarted, on Wi-Fi, Wi-Fi registered", true, true, false, W, 1, 0, true},
        {"restarted, on cellular, Wi-Fi registered", true, true, false, C, 1, 0x10000, false},
        {"restarted, fresh context", true, true, false, N, 1, 0x10000, false},
        {"restarted, on Wi-Fi, link down", true, true, true, W, 0, 0x2, false},
        {"restarted, on Wi-Fi, Wi-Fi gone and down", true, false, true, W, 0, 0x1, false},
        {"after the first report, on Wi-Fi, no Wi-Fi controller", false, false, false, W, 0, 0x1, false},
    };
    for (const StartUp& k : cases) {
        SCOPED_TRACE(k.what);
        // SetUp() has already registered Wi-Fi and sent a report, so each row begins again from a
        // restart. Without it the rows that expect no controller would find one.
        restart();
        if (k.wifi) registerWiFi();
        onQueue([&] {
            // Both flags are written after the restart and the registration, so the row's values
            // stand whatever those two steps left behind.
            CXO_LinkEvalState().miRatRestarted = k.restarted;
            CXO_LinkEvalState().mWiFiLinkDown = k.down;
        });
        // Cleared as the last step before the evaluation, because the check on the rule's line
        // also expects its absence in most rows, and a line from the setup would spoil that.
        log().clear();
        const auto [answer, reasons] = evaluate(1, false, k.link);
        EXPECT_EQ(answer, k.answer);
        EXPECT_EQ(reasons, k.reasons) << std::hex << reasons;
        EXPECT_EQ(log().contains("iRAT restarted, WiFi not yet initalized"), k.ruleLogged);
    }
}

// The entry limit is inclusive, -85 passes and -86 does not, and a link that is not primary is
// refused even at -50. The first two rows show that a missing controller or service gives false
// with a text, whereas a refusal by the figures has no text to look for.
TEST_F(LinkTestTest, WiFiLinkEvaluationDesiredNeedsAPrimaryLinkOverTheEntryRSSI) {
    struct Desired {
        const char* what;
        bool wifi, service, primary;
        int64_t rssi;
        bool desired;
        const char* line;
    };
    const Desired cases[] = {
        {"no Wi-Fi controller", false, true, true, -50, false, "isWiFiLinkEvaluationDesired: WiFi not initialized."},
        {"no Wi-Fi service", true, false, true, -50, false, "isWiFiLinkEvaluationDesired: WiFi service not initialized."},
        {"primary at the entry RSSI", true, true, true, -85, true, nullptr},
        {"primary under the entry RSSI", true, true, true, -86, false, nullptr},
        {"not primary", true, true, false, -50, false, nullptr},
    };
    for (const Desired& k : cases) {
        SCOPED_TRACE(k.what);
        restart();
        // The service and its figures are set between the restart and the registration, so a newly
        // registered controller starts with this row's values and not those of the row before.
        serviceAttached = k.service;
        wifiService->primary = k.primary;
        wifiService->currentRSSI = k.rssi;
        if (k.wifi) registerWiFi();
        // The second pass clears the one IRAT_TrOther bit and leaves the other switches on. The
        // answer has to be the same in both passes; just the text may go.
        for (bool masked : {false, true}) {
            // The texts go out under their own switch only.
            CXN_Logging::setCurrentLogLevel(masked ? ~uint32_t(IRAT_TrOther) : 0xFFFFFFFF);
            log().clear();
            // Starts as the opposite of the expected value, so a block that did not run would fail
            // the check instead of passing by chance.
            bool desired = !k.desired;
            onQueue([&] { desired = manager().isWiFiLinkEvaluationDesired(); });
            EXPECT_EQ(desired, k.desired);
            if (k.line) {
                EXPECT_EQ(log().contains(k.line), !masked) << masked;
            }
        }
        // The level is set through a static call and does not belong to the fixture. Left masked
        // by the last pass, it could hide lines that later tests in the same process look for.
        CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
    }
}

TEST_F(LinkTestTest, TheTestsLogTheirInputs) {
    // The RSSI lookup writes its running line with two blanks, the SNR lookup with one.
    manager().getMotionController()->updateMobilityState(RUN);
    log().clear();
    evaluate(1, false, W);
    EXPECT_TRUE(log().contains("Device  motion: RUNNING"));
    EXPECT_TRUE(log().contains("Device motion: RUNNING"));

    // The effective rates count an invalid one as 0.
    manager().getMotionController()->updateMobilityState(STILL);
    // Written straight to the service because script() stores 0 for an invalid rate. The test
    // needs an invalid rate of 0.5 to tell the two log lines apart.
    wifiService->txPer = 0.5;
    wifiService->txPerValid = false;
    wifiService->fwTxPer = 0.4;
    wifiService->fwTxPerValid = true;
    log().clear();
    evaluate(1, false, W);
    // The rates are logged as whole percentages, 0.5 as 50 and 0.4 as 40. The Actual line shows
    // the stored rate even while it is invalid; the Effective line shows what the tests work with.
    EXPECT_TRUE(log().contains("Actual Tx PER 50, FW Tx PER 40 TX Fail 0"));
    EXPECT_TRUE(log().contains("Effective Tx PER 0, FW Tx PER 40 TX Fail 0"));
    // The validity is swapped with the rates unchanged, so the zero has to move from the transmit
    // figure to the firmware one.
    wifiService->txPerValid = true;
    wifiService->fwTxPerValid = false;
    log().clear();
    evaluate(1, false, W);
    EXPECT_TRUE(log().contains("Effective Tx PER 50, FW Tx PER 0 TX Fail 0"));
}

TEST_F(LinkTestTest, AnIWLANServiceTypeOneSkipsTransmitAndLoadTests) {
    // The figures of the next line would otherwise fail an idle voice context twice, with load 100
    // against a limit of 20 and both error rates at 1.0 against 0.30. The signal stays good, so
    // this says nothing about the SNR and RSSI tests under service type 1.
    onQueue([&] { manager().getiRATConfigController()->setFnkServiceType(1); });
    run({"", 1, false, W, {.cca = 100, .txPer = 1.0, .fwTxPer = 1.0}, STILL, 1, 0x10000});
}

TEST_F(LinkTestTest, OtherAlgorithmsAndABadLastCallAnswerCellular) {
    // With a type other than 0 even the default good link is refused, and with an empty mask, so
    // the refusal does not come from a radio test.
    for (int64_t algorithm : {1, 2, 7}) {
        onQueue([&] { manager().getiRATConfigController()->setHandoverAlgorithmType(algorithm); });
        run({"", 1, false, W, {}, STILL, 0, 0});
    }
    onQueue([&] { manager().getiRATConfigController()->setHandoverAlgorithmType(0); });
    // A bad last call keeps idle voice off Wi-Fi with 0x110, which is 0x100 plus the 0x10 also
    // used for transmit errors, although no rate is valid here. Idle data and a call in progress
    // are not affected.
    onQueue([] { CXO_LinkEvalState().mLastVoIPQualityBad = true; });
    run({"bad last call, idle voice", 1, false, W, {}, STILL, 0, 0x110});
    run({"bad last call, idle data", 0, false, W, {}, STILL, 1, 0x10000});
    run({"bad last call, active voice", 1, true, W, {}, STILL, 1, 0x10000});
    // The flag sits in the state behind CXO_LinkEvalState(), not in the fixture, so it is put back
    // by hand.
    onQueue([] { CXO_LinkEvalState().mLastVoIPQualityBad = false; });
}

TEST_F(LinkTestTest, ThresholdsComeFromThePlacedConfiguration) {
    restart();
    auto file = kestros::root::path(kCXOiRATConfigPath);
    std::filesystem::create_directories(file.parent_path());
    // The file has to be in place before registerWiFi(), and the rows below depend on its values.
    // ASSERT stops the test if writing fails, since the rows would then measure other thresholds
    // and report misleading errors.
    ASSERT_TRUE(kestros::plist::writeFile(
        file,
        Value::dictionary({{"iRATPolicy", Value::dictionary({{"ActivePolicies", Value::dictionary({})},
                                                             {"WiFiMetrics", Value::dictionary({{"MinIdleWiFiSnrTh1", Value(int64_t(25))},
                                                                                                {"MinIdleWiFiRssiTh1", Value(int64_t(-70))},
                                                                                                {"MinIdleWiFiCcaTh1", Value(int64_t(50))},
                                                                                                {"MinWiFiBeaconPerTh1", Value(int64_t(80))}})}})}}),
        kestros::plist::Format::Xml));
    registerWiFi();
    linkQualityReport();
    // SNR 24 would pass the limit of 16 that the other tests run with, so the refusal shows that
    // the placed 25 is in use.
    run({"under the placed SNR", 1, false, W, {.snr = 24}, STILL, 0, 0x4});
    run({"at the placed thresholds", 1, false, W, {.snr = 25, .rssi = -70}, STILL, 1, 0x10000});
    // Missing transmit error keys read 0: any valid rate is over them.
    run({"tx limit read as 0", 1, false, W, {.txPer = 0.01}, STILL, 0, 0x10});
}

// A placed configuration may hold any 64-bit value: a threshold moved by its hysteresis stops at
// the end of the range, so the test answers as the threshold says.
TEST_F(LinkTestTest, ExtremeThresholdsAndHysteresisSaturate) {
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    struct Extreme {
        const char* what;
        int64_t snrTh, rssiTh, snrHyst, rssiHyst;
        int32_t motion;
        int32_t answer;
        uint32_t reasons;
    };
    // In the first row MAX + 6 has to stay at MAX, which SNR 40 cannot reach; a sum that wrapped
    // would land near MIN and let the link pass. In the second, 16 + MAX stops at MAX, while -85 +
    // MAX still fits and is far over -50. In the third, MIN + MIN stays at MIN, so both signals
    // pass.
    const Extreme cases[] = {
        {"highest thresholds, running", MAX, MAX, 6, 6, RUN, 0, 0xC},
        {"highest hysteresis, walking", 16, -85, MAX, MAX, WALK, 0, 0xC},
        {"lowest thresholds and hysteresis, running", MIN, MIN, MIN, MIN, RUN, 1, 0x10000},
        // The two ends cancel to -1: SNR 40 passes, RSSI -50 does not.
        {"lowest threshold, highest hysteresis", MIN, MIN, MAX, MAX, WALK, 0, 0x8},
        {"highest threshold, lowest hysteresis", MAX, MAX, MIN, MIN, RUN, 0, 0x8},
    };
    for (const Extreme& k : cases) {
        for (bool active : {false, true}) {
            for (int32_t link : {W, C}) {
                SCOPED_TRACE(std::string(k.what) + (active ? ", active" : ", idle") + (link == W ? ", on Wi-Fi" : ", on cellular"));
                onQueue([&] {
                    // Idle and active thresholds, and Th0 and Th1 alike, get the same value, as do
                    // the walking and running margins. Whichever of them the four combinations of
                    // activity and link select, the row's expectation holds.
                    auto* c = manager().getiRATConfigController();
                    c->setMinIdleWiFiSnrTh0(k.snrTh), c->setMinIdleWiFiSnrTh1(k.snrTh);
                    c->setMinActiveWiFiSnrTh0(k.snrTh), c->setMinActiveWiFiSnrTh1(k.snrTh);
                    c->setMinIdleWiFiRssiTh0(k.rssiTh), c->setMinIdleWiFiRssiTh1(k.rssiTh);
                    c->setMinActiveWiFiRssiTh0(k.rssiTh), c->setMinActiveWiFiRssiTh1(k.rssiTh);
                    c->setSnrHysterisisWalking(k.snrHyst), c->setSnrHysterisisRunning(k.snrHyst);
                    c->setRssiHysterisisWalking(k.rssiHyst), c->setRssiHysterisisRunning(k.rssiHyst);
                });
                script({});
                manager().getMotionController()->updateMobilityState(k.motion);
                const auto [answer, reasons] = evaluate(1, active, link);
                EXPECT_EQ(answer, k.answer);
                // Only a context on Wi-Fi learns which signal failed.
                EXPECT_EQ(reasons, link == W || k.answer == 1 ? k.reasons : 0u) << std::hex << reasons;
            }
        }
    }
}

TEST_F(LinkTestTest, AWeakSignalReportMovesWiFiVoiceToCellularInTheNextNotification) {
    auto client = registerClient(7);
    subscribe(ClientTelvane, {record(1), record(0)});
    // Establishes that both applications start on Wi-Fi. Without this the later single record
    // could not be read as a change.
    ASSERT_EQ(client->sent.back(), (Records{{1, 1, 0x10000}, {0, 1, 0x10000}}));
    // SNR 10 is under the stay limit of 16 for voice, while data ignores the signal, so the data
    // context has nothing new to tell.
    wifiService->currentSNR = 10;
    advance(std::chrono::seconds(6));
    linkQualityReport();
    // The total is exact, so one additional notification on the way would fail here before the
    // content is looked at.
    ASSERT_EQ(client->sent.size(), 3u);
    // Only the changed voice context is sent, with the SNR reason.
    EXPECT_EQ(client->sent.back(), (Records{{1, 0, 0x4}}));
    EXPECT_TRUE(log().contains("canWiFiRadioMeetIdleApplicationRequirements:connectedLinkType == CXO_WIFI"));
}

}  // namespace

namespace {

// With the holders unattached every cellular figure reads 0 (no bars, no link quality).
TEST_F(LinkTestTest, CellularVoiceCriteriaOverUnattachedHolders) {
    // Hides the outer Case inside this test, so these rows cannot go through run(). barsTh0 is the
    // limit for entering cellular and barsTh1 the one for staying on it.
    struct Case {
        const char* what;
        uint64_t app;
        int32_t current;
        bool flag;
        int64_t barsTh0, barsTh1;
        bool answer;
        uint32_t reasons;
    };
    // With 0 bars the thresholds decide. Coming from Wi-Fi, 0 passes an entry limit of 0. Coming
    // from no link it passes even a limit of 1, because that limit is eased by a margin. On
    // cellular a stay limit of 1 fails and -3 passes. The relayed call also needs link quality on
    // entry, so a bar limit of 0 does not help it, and its exit sets 0xC0000.
    const Case cases[] = {
        {"data", 0, C, false, 4, 1, true, 0},
        {"voice from Wi-Fi, no bars", 1, W, false, 4, 1, false, 0},
        {"voice from Wi-Fi, entry at 0 bars", 1, W, false, 0, 1, true, 0},
        {"voice from Wi-Fi with the flag off LTE", 1, W, true, 0, 1, false, 0},
        {"voice from no link", 1, N, false, 1, 1, true, 0},
        {"voice on cellular, 0 bars", 1, C, false, 4, 1, false, 0},
        {"voice on cellular, threshold under 0", 1, C, false, 4, -3, true, 0},
        {"relayed call from Wi-Fi needs link quality", 2, W, false, 0, 1, false, 0},
        {"relayed call on cellular exits", 2, C, false, 4, 1, false, 0xC0000},
        {"relayed call on cellular stays", 2, C, false, 4, -3, true, 0},
        {"unsupported", 4, C, false, 4, 1, true, 0},
    };
    // A margin taken from MIN could otherwise wrap to the top of the range, and 0 bars would fail
    // a limit that anything should pass; a margin added to MAX could do the reverse.
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    // Margins on thresholds at the ends of the range stop there.
    const Case extremes[] = {
        {"voice from no link, lowest entry bars", 1, N, false, MIN, 1, true, 0},
        {"voice from no link, highest entry bars", 1, N, false, MAX, 1, false, 0},
        {"voice on cellular, highest exit bars", 1, C, false, 4, MAX, false, 0},
        {"voice on cellular, lowest exit bars", 1, C, false, 4, MIN, true, 0},
        {"relayed call from Wi-Fi, lowest entry bars", 2, W, false, MIN, 1, false, 0},
        {"relayed call on cellular, highest exit bars", 2, C, false, 4, MAX, false, 0xC0000},
        {"relayed call on cellular, lowest exit bars", 2, C, false, 4, MIN, true, 0},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(extremes), std::end(extremes));
    for (const Case& k : all) {
        SCOPED_TRACE(k.what);
        bool answer = false;
        uint32_t reasons = 0;
        // Thresholds, cleared bits, test and read-out share one queued block, so the mask holds
        // what this call set. The criteria are called directly, without evaluateLink() and its
        // Wi-Fi tests in front.
        onQueue([&] {
            auto* config = manager().getiRATConfigController();
            config->setMinSigBarTh0(k.barsTh0);
            config->setMinSigBarTh1(k.barsTh1);
            manager().initHandoverReasonCode();
            answer = manager().isCellularRadioMetricsGoodEnoughForIMSVoIP(0, k.app, k.current, k.flag);
            reasons = manager().handoverReasonCode();
        });
        EXPECT_EQ(answer, k.answer);
        EXPECT_EQ(reasons, k.reasons) << std::hex << reasons;
    }
}

}  // namespace
