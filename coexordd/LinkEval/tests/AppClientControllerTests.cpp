// The Wi-Fi calling and IP telephony clients' controllers: which messages they pass to the
// hand-over manager, under which log masks, and how the calling controller resets its figures.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/qpc/Api.h"

using namespace linkeval_testing;
namespace q = kestros::qpc;

namespace {

// Keeps what the controllers hand to the hand-over manager.
class RecordingHandover : public CXO_HandoverManagerInterface {
public:
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}
    // Keeps a copy of each message in order of arrival, so a test can look at its content after
    // the controller has returned.
    void updateControllerState(const Value& message) override { states.push_back(message); }
    bool needWiFiLQM() override { return false; }
    void setHOAlertUI(bool) override {}
    // There is no queue to offer, so a controller has to pass its message on within handleMessage.
    // The tests count on that when they read states right after the call.
    kestros::dispatch::QueuePtr getQueue() override { return nullptr; }
    void setWiFiLinkDown(bool) override {}
    std::vector<Value> states;
};

// Gives each test a new recorder. The controllers are constructed without arguments and reach it
// through the installed managers, so it must be installed before a message is handled.
class AppClientControllerTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        handover = std::make_shared<RecordingHandover>();
        CXO_InstallLinkEvalManagers(handover, nullptr, nullptr);
    }
    // Builds a message body with the identifier as a signed or an unsigned integer, the two forms
    // a client may use. The single argument, 4, is there to show that the arguments arrive along
    // with the identifier.
    static q::qpc_object_t wire(uint64_t id, bool asSigned) {
        q::qpc_object_t m = q::qpc_dictionary_create();
        if (asSigned) q::qpc_dictionary_set_int64(m, "kMessageId", int64_t(id));
        else q::qpc_dictionary_set_uint64(m, "kMessageId", id);
        q::qpc_object_t args = q::qpc_dictionary_create();
        q::qpc_dictionary_set_uint64(args, "kCXOWiFiCallingPeriodicReport_CallID", 4);
        q::qpc_dictionary_set_value(m, "kMessageArgs", args);
        return m;
    }
    std::shared_ptr<RecordingHandover> handover;
};

// Sends each identifier to one controller and checks the log and the recorder together. The same
// identifier appears at both controllers: 201 passes at the calling controller and stops at the IP
// telephony one, 700 the other way round.
TEST_F(AppClientControllerTest, EachControllerPassesOnlyItsOwnMessages) {
    struct Case {
        const char* what;
        bool calling;  // else the IP telephony controller
        uint64_t id;
        // Chooses the integer type on the wire and also tells whether the warning about a signed
        // identifier is expected.
        bool asSigned;
        bool passed;
        // A line that must appear for refused messages as well, so a refusal is still seen in the
        // log.
        const char* line;
    };
    const Case cases[] = {
        {"RTP report", true, 201, false, true, "RTP metrics received from WiFi Calling"},
        {"RTP report sent signed", true, 201, true, true, "RTP metrics received from WiFi Calling"},
        {"periodic RTP metrics", true, 202, false, true, "Periodic RTP metrics received from WiFi Calling"},
        {"identifier 0", true, 0, false, false, "Received WiFiCalling message-id: 0"},
        {"IP telephony metrics at the calling controller", true, 700, false, false, "Received WiFiCalling message-id: 700"},
        {"IP telephony metrics", false, 700, false, true, "IP Telephony event received"},
        {"IP telephony metrics sent signed", false, 700, true, true, "IP Telephony event received"},
        {"RTP report at the IP telephony controller", false, 201, false, false, "Received IP Telephony message-id: 201"},
        {"identifier 0 at the IP telephony controller", false, 0, false, false, "Received IP Telephony message-id: 0"},
    };
    auto calling = std::make_shared<CXO_WiFiCallingController>();
    auto voxlane = std::make_shared<CXO_VoxlaneController>();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both controllers and the recorder serve the whole table, so what the last row left must
        // go, or its message and lines would count for this one.
        handover->states.clear();
        log().clear();
        if (k.calling) calling->handleMessage(wire(k.id, k.asSigned));
        else voxlane->handleMessage(wire(k.id, k.asSigned));
        EXPECT_TRUE(log().contains(k.line));
        // Compared both ways: the warning has to appear for a signed identifier and has to be
        // absent for an unsigned one.
        EXPECT_EQ(log().contains("came as a signed integer"), k.asSigned);
        // An assertion that ends the test, because the checks below index the first recorded
        // message and need it to exist.
        ASSERT_EQ(handover->states.size(), k.passed ? 1u : 0u);
        if (!k.passed) continue;
        // The whole message, with the identifier as the manager reads it.
        EXPECT_EQ(handover->states[0].getUInt("kMessageId"), k.id);
        EXPECT_EQ(handover->states[0].getDictionary("kMessageArgs")->getUInt("kCXOWiFiCallingPeriodicReport_CallID"), 4u);
    }
    EXPECT_EQ(calling->description(), "WiFi Calling iRAT Manager Controller");
    EXPECT_EQ(voxlane->description(), "IP Telephony iRAT Manager Controller");
}

// Switches on one log mask at a time and sends a message that would log under several. Only the
// line belonging to that mask may appear, which ties each line to its mask.
TEST_F(AppClientControllerTest, TheReceptionLinesUseTheirOwnMasks) {
    struct Case {
        uint32_t mask;
        bool calling;
        const char* line;
        // Null where the row expects no warning. The row that has one is also the one whose
        // message is sent with a signed identifier.
        const char* warning;
    };
    const Case cases[] = {
        {IRAT_TrRTP, true, "Received WiFiCalling message-id: 201", nullptr},
        {IRAT_Info, true, "RTP metrics received from WiFi Calling", nullptr},
        {IRAT_TrCellular, false, "Received IP Telephony message-id: 700", nullptr},
        {IRAT_Warning, false, nullptr, "came as a signed integer"},
    };
    auto calling = std::make_shared<CXO_WiFiCallingController>();
    auto voxlane = std::make_shared<CXO_VoxlaneController>();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        // The mask is set before the log is cleared and the message sent, so what remains in the
        // log was written under this mask alone.
        CXN_Logging::setCurrentLogLevel(k.mask);
        log().clear();
        if (k.calling) calling->handleMessage(wire(201, false));
        else voxlane->handleMessage(wire(700, k.warning != nullptr));
        if (k.line) {
            EXPECT_TRUE(log().contains(k.line));
        }
        if (k.warning) {
            EXPECT_TRUE(log().contains(k.warning));
        }
        // Nothing under another mask.
        EXPECT_EQ(log().count("message-id") + log().count("received"), 1u);
    }
}

// Every figure set, then one group reset: exactly that group reads 0.
TEST_F(AppClientControllerTest, EachResetClearsItsGroupOnly) {
    using R = CXO_WiFiCallingRTPStats;
    using Field = uint64_t R::*;
    // The groups are lists of pointers to members, so one loop can fill and check any of them.
    // Together the four lists name 36 fields, each in one list only. A new unsigned field belongs
    // in the list of the reset that clears it.
    const std::vector<Field> perReport = {&R::rxPktLoss, &R::rxSpeechPktLoss, &R::rxPktJitter, &R::txPktLoss, &R::txPktJitter, &R::rtt};
    const std::vector<Field> cumulative = {&R::cumRxPktLoss, &R::avgRxPktLoss, &R::movAvgNominalJitterBufferDelay,
                                           &R::cumRxPktJitter, &R::avgRxPktJitter, &R::cumulativeNominalJitterBufferDelay,
                                           &R::averagedNominalJitterBufferDelay, &R::rxRtpMetricsSampleCount};
    // Has its own round-trip time and transmit loss, apart from the per-report rtt and txPktLoss,
    // so that a reset of one kind leaves the other kind standing.
    const std::vector<Field> periodic = {&R::totalErasures, &R::totalPlayBacks, &R::totalPlayBacksInSpeech,
                                         &R::erasuresInSpeech, &R::erasuresInSilence, &R::totalPacketsReceived,
                                         &R::speechPacketsReceived, &R::sidPacketsReceived, &R::silencePlayed,
                                         &R::periodicRtt, &R::frameCountSinceRttReported, &R::txPacketsCount,
                                         &R::txPacketLoss, &R::frameCountCountSinceTxPacketLossReported, &R::rxJitter,
                                         &R::txJitter, &R::frameCountSinceTxJitterUpdated,
                                         &R::nominalJitterBufferQueueSize, &R::targetJitterBufferQueueSize,
                                         &R::timeStampRTPMetrics};
    // No reset clears these two, so they must keep their values in all three cases.
    const std::vector<Field> untouched = {&R::nominalJitterBufferDelay, &R::callIdPrimaryMochelCall};
    struct Case {
        const char* what;
        void (CXO_WiFiCallingController::*reset)();
        const std::vector<Field>* group;
        // The moving average of the loss is a double and cannot stand in a list of unsigned
        // fields, so its expected result is kept here. Only the cumulative reset clears it.
        bool movingAverageCleared;
    };
    const Case cases[] = {
        {"per report", &CXO_WiFiCallingController::resetRTPMetrics, &perReport, false},
        {"cumulative", &CXO_WiFiCallingController::resetCumulativeRTPMetrics, &cumulative, true},
        {"periodic", &CXO_WiFiCallingController::resetPeriodicRTPStats, &periodic, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new controller for each case, so that a zero cannot stem from the reset tested before.
        CXO_WiFiCallingController c;
        // A reference to the controller's own figures, not a copy: the values written through it
        // are the ones the reset works on, and the results are read through it too.
        R& r = c.rtp();
        // Numbers the fields from 1 so that none starts at 0: per report 1 to 6, cumulative 7 to
        // 14, periodic 15 to 34 and untouched 35 and 36. A field that reads 0 later was therefore
        // cleared.
        uint64_t v = 1;
        for (const auto* g : {&perReport, &cumulative, &periodic, &untouched})
            for (Field f : *g) r.*f = v++;
        r.movAvgRxPktLoss = 2.5;
        r.rtpMetricsReportingStarted = true;
        (c.*k.reset)();
        // Counting starts again and takes the lists in the same order, so v is once more the value
        // each field was given.
        v = 1;
        for (const auto* g : {&perReport, &cumulative, &periodic, &untouched})
            for (Field f : *g) {
                // The group is recognised by its address. After the cumulative reset, cumRxPktLoss
                // must read 0 instead of 7, while rxPktLoss still reads 1 and
                // callIdPrimaryMochelCall 36.
                EXPECT_EQ(r.*f, g == k.group ? 0u : v) << v;
                ++v;
            }
        EXPECT_EQ(r.movAvgRxPktLoss, k.movingAverageCleared ? 0.0 : 2.5);
        // Clearing figures does not end the reporting: the flag stays set after each of the three
        // resets.
        EXPECT_TRUE(r.rtpMetricsReportingStarted);
    }
}

// Each property is reached by a getter of its name and a setter "set" + its name, of the
// property's type; a setter writes its own field only.
TEST_F(AppClientControllerTest, EachPropertyHasAGetterAndASetterOfItsType) {
    using C = CXO_WiFiCallingController;
    using R = CXO_WiFiCallingRTPStats;
    // The member pointer types are part of the test. A getter that is not const, or an accessor of
    // another type, does not compile in the table. The field pointer lets the stored value be
    // checked without going through the getter.
    struct Property {
        const char* name;
        uint64_t (C::*get)() const;
        void (C::*set)(uint64_t);
        uint64_t R::*field;
    };
    // Holds the 36 unsigned fields. The search for stray writes runs over this same table, so a
    // field missing from it is neither tested nor watched.
    const Property properties[] = {
        {"rxPktLoss", &C::rxPktLoss, &C::setRxPktLoss, &R::rxPktLoss},
        {"rxSpeechPktLoss", &C::rxSpeechPktLoss, &C::setRxSpeechPktLoss, &R::rxSpeechPktLoss},
        {"cumRxPktLoss", &C::cumRxPktLoss, &C::setCumRxPktLoss, &R::cumRxPktLoss},
        {"avgRxPktLoss", &C::avgRxPktLoss, &C::setAvgRxPktLoss, &R::avgRxPktLoss},
        {"rxPktJitter", &C::rxPktJitter, &C::setRxPktJitter, &R::rxPktJitter},
        {"cumRxPktJitter", &C::cumRxPktJitter, &C::setCumRxPktJitter, &R::cumRxPktJitter},
        {"avgRxPktJitter", &C::avgRxPktJitter, &C::setAvgRxPktJitter, &R::avgRxPktJitter},
        {"txPktLoss", &C::txPktLoss, &C::setTxPktLoss, &R::txPktLoss},
        {"txPktJitter", &C::txPktJitter, &C::setTxPktJitter, &R::txPktJitter},
        {"rtt", &C::rtt, &C::setRtt, &R::rtt},
        {"nominalJitterBufferDelay", &C::nominalJitterBufferDelay, &C::setNominalJitterBufferDelay, &R::nominalJitterBufferDelay},
        {"cumulativeNominalJitterBufferDelay", &C::cumulativeNominalJitterBufferDelay, &C::setCumulativeNominalJitterBufferDelay, &R::cumulativeNominalJitterBufferDelay},
        {"averagedNominalJitterBufferDelay", &C::averagedNominalJitterBufferDelay, &C::setAveragedNominalJitterBufferDelay, &R::averagedNominalJitterBufferDelay},
        {"movAvgNominalJitterBufferDelay", &C::movAvgNominalJitterBufferDelay, &C::setMovAvgNominalJitterBufferDelay, &R::movAvgNominalJitterBufferDelay},
        {"rxRtpMetricsSampleCount", &C::rxRtpMetricsSampleCount, &C::setRxRtpMetricsSampleCount, &R::rxRtpMetricsSampleCount},
        {"totalErasures", &C::totalErasures, &C::setTotalErasures, &R::totalErasures},
        {"totalPlayBacks", &C::totalPlayBacks, &C::setTotalPlayBacks, &R::totalPlayBacks},
        {"totalPlayBacksInSpeech", &C::totalPlayBacksInSpeech, &C::setTotalPlayBacksInSpeech, &R::totalPlayBacksInSpeech},
        {"erasuresInSpeech", &C::erasuresInSpeech, &C::setErasuresInSpeech, &R::erasuresInSpeech},
        {"erasuresInSilence", &C::erasuresInSilence, &C::setErasuresInSilence, &R::erasuresInSilence},
        {"totalPacketsReceived", &C::totalPacketsReceived, &C::setTotalPacketsReceived, &R::totalPacketsReceived},
        {"speechPacketsReceived", &C::speechPacketsReceived, &C::setSpeechPacketsReceived, &R::speechPacketsReceived},
        {"sidPacketsReceived", &C::sidPacketsReceived, &C::setSidPacketsReceived, &R::sidPacketsReceived},
        {"silencePlayed", &C::silencePlayed, &C::setSilencePlayed, &R::silencePlayed},
        {"periodicRtt", &C::periodicRtt, &C::setPeriodicRtt, &R::periodicRtt},
        {"frameCountSinceRttReported", &C::frameCountSinceRttReported, &C::setFrameCountSinceRttReported, &R::frameCountSinceRttReported},
        {"txPacketsCount", &C::txPacketsCount, &C::setTxPacketsCount, &R::txPacketsCount},
        {"txPacketLoss", &C::txPacketLoss, &C::setTxPacketLoss, &R::txPacketLoss},
        {"frameCountCountSinceTxPacketLossReported", &C::frameCountCountSinceTxPacketLossReported, &C::setFrameCountCountSinceTxPacketLossReported, &R::frameCountCountSinceTxPacketLossReported},
        {"rxJitter", &C::rxJitter, &C::setRxJitter, &R::rxJitter},
        {"txJitter", &C::txJitter, &C::setTxJitter, &R::txJitter},
        {"frameCountSinceTxJitterUpdated", &C::frameCountSinceTxJitterUpdated, &C::setFrameCountSinceTxJitterUpdated, &R::frameCountSinceTxJitterUpdated},
        {"nominalJitterBufferQueueSize", &C::nominalJitterBufferQueueSize, &C::setNominalJitterBufferQueueSize, &R::nominalJitterBufferQueueSize},
        {"targetJitterBufferQueueSize", &C::targetJitterBufferQueueSize, &C::setTargetJitterBufferQueueSize, &R::targetJitterBufferQueueSize},
        {"timeStampRTPMetrics", &C::timeStampRTPMetrics, &C::setTimeStampRTPMetrics, &R::timeStampRTPMetrics},
        {"callIdPrimaryMochelCall", &C::callIdPrimaryMochelCall, &C::setCallIdPrimaryMochelCall, &R::callIdPrimaryMochelCall},
    };
    // Lies above the 32-bit range, so narrowing anywhere on the way shows. The first value used is
    // 0x1000000001, which would come back as 1 if cut to 32 bits. The value grows with each
    // property, so no two share one.
    uint64_t v = 0x1000000000ull;
    for (const Property& p : properties) {
        SCOPED_TRACE(p.name);
        // A new controller for each property, which is why all other fields can be expected to
        // read 0.
        C c;
        (c.*p.set)(++v);
        EXPECT_EQ((c.*p.get)(), v);
        // A getter and a setter that both used the same wrong field would agree with each other,
        // so the field itself is read as well.
        EXPECT_EQ(c.rtp().*p.field, v);
        for (const Property& other : properties) {
            // Skips the property's own field and requires 0 from the other 35, which catches a
            // setter that writes a second field.
            if (other.field != p.field) {
                EXPECT_EQ(c.rtp().*other.field, 0u) << other.name;
            }
        }
        EXPECT_FALSE(c.rtpMetricsReportingStarted());
        EXPECT_EQ(c.movAvgRxPktLoss(), 0.0);
    }
    // The two properties of other types.
    C c;
    // Assigning to these typed pointers checks the signatures at compile time, as the table does
    // for the unsigned properties.
    bool (C::*getStarted)() const = &C::rtpMetricsReportingStarted;
    void (C::*setStarted)(bool) = &C::setRtpMetricsReportingStarted;
    double (C::*getAverage)() const = &C::movAvgRxPktLoss;
    void (C::*setAverage)(double) = &C::setMovAvgRxPktLoss;
    (c.*setStarted)(true);
    (c.*setAverage)(2.75);
    EXPECT_TRUE((c.*getStarted)());
    EXPECT_TRUE(c.rtp().rtpMetricsReportingStarted);
    // 2.75 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ((c.*getAverage)(), 2.75);
    EXPECT_EQ(c.rtp().movAvgRxPktLoss, 2.75);
    // The reverse check: neither of these two setters may reach into one of the unsigned fields.
    for (const Property& p : properties) EXPECT_EQ(c.rtp().*p.field, 0u) << p.name;
}

}  // namespace
