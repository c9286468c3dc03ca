// A relayed call on its own: what it takes from the host's messages, how it answers the questions
// of the daemon, which user actions it carries out locally and hands to its relay delegate, and
// how it reports its conference on a socket.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXAVConference.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

namespace {

// Everything the call tells its two delegates, in order.
struct Events : RWDRelayCallDelegate, RWDCallDelegate {
    std::vector<std::string> seen;
    size_t changes() const { return size_t(std::count(seen.begin(), seen.end(), "changed")); }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& s : seen)
            if (s != "changed") out.push_back(s);
        return out;
    }
    void propertiesChangedForCall(const RWDCallPtr&) override { seen.push_back("changed"); }
    void relayCallDidDial(const RWDRelayCallPtr&) override { seen.push_back("dial"); }
    void relayCallDidAnswer(const RWDRelayCallPtr&) override { seen.push_back("answer"); }
    void relayCallDidDisconnect(const RWDRelayCallPtr&) override { seen.push_back("disconnect"); }
    void relayCallDidHold(const RWDRelayCallPtr&) override { seen.push_back("hold"); }
    void relayCallDidUnhold(const RWDRelayCallPtr&) override { seen.push_back("unhold"); }
    void relayCallDidConference(const RWDRelayCallPtr&) override { seen.push_back("conference"); }
    void relayCallDidUnconference(const RWDRelayCallPtr&) override { seen.push_back("unconference"); }
    void relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr&) override { seen.push_back("pull"); }
    void relayCallDidPlayDTMFToneForKey(const RWDRelayCallPtr&, uint8_t key) override {
        seen.push_back(std::string("dtmf ") + char(key));
    }
    void relayCallDidSendHardPauseDigits(const RWDRelayCallPtr&) override { seen.push_back("hardpause"); }
    void relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(const RWDRelayCallPtr&) override {
        seen.push_back("started answered");
    }
    void relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(const RWDRelayCallPtr&) override {
        seen.push_back("started dialed");
    }
    void relayCallConferenceDidStartSuccessfullyForPulledCall(const RWDRelayCallPtr&) override {
        seen.push_back("started pulled");
    }
    void relayCallConferenceFailedToStart(const RWDRelayCallPtr&) override { seen.push_back("failed"); }
    void relayCallConferenceDidStop(const RWDRelayCallPtr&, bool cleanly, const std::optional<std::string>&) override {
        seen.push_back(cleanly ? "stopped cleanly" : "stopped");
    }
};

class RelayCallTest : public kestros::testing::DeviceTest {
protected:
    RWDRelayCallPtr make(bool outgoing = false, int service = 1) {
        auto m = RWDMessagingRelayMessage::withType(outgoing ? RWDRelayCallDialed : RWDRelayIncomingCall, "CALL-R");
        m->setService(service);
        auto c = RWDRelayCall::withRelayMessage(*m, outgoing);
        c->setDelegate(std::weak_ptr<RWDCallDelegate>(events));
        c->setRelayDelegate(std::weak_ptr<RWDRelayCallDelegate>(events));
        return c;
    }
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(RelayCallTest, TakesTheHostsFieldsButTheEmergencyFlagOnlyOnUpdate) {
    auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, "CALL-M");
    m->setDestinationID("+15550142");
    m->setCallerNameFromNetwork("Ortvale Kesh");
    m->setService(2);
    m->setVoicemail(true);
    m->setNeedsManualInCallSounds(true);
    m->setSourceIdentifier("speaker");
    m->setSoundRegion(3);
    m->setEmergencyCall(true);
    for (bool outgoing : {false, true}) {
        SCOPED_TRACE(outgoing ? "outgoing" : "incoming");
        auto c = RWDRelayCall::withRelayMessage(*m, outgoing);
        EXPECT_EQ(c->status(), outgoing ? DWXCallStatusSending : DWXCallStatusRinging);
        EXPECT_EQ(c->isOutgoing(), outgoing);
        EXPECT_EQ(c->callUUID(), "CALL-M");
        EXPECT_FALSE(c->isHostedOnCurrentDevice());
        EXPECT_TRUE(c->managesAudioInterruptions());
        EXPECT_EQ(c->destinationID(), "+15550142");
        EXPECT_EQ(c->callerNameFromNetwork(), "Ortvale Kesh");
        EXPECT_EQ(c->service(), 2);
        EXPECT_TRUE(c->isVoicemail());
        EXPECT_TRUE(c->needsManualInCallSounds());
        EXPECT_EQ(c->sourceIdentifier(), "speaker");
        EXPECT_EQ(c->soundRegion(), 3);
        EXPECT_FALSE(c->isEmergencyCall()) << "not taken at creation";
        c->updateWithRelayMessage(*m);
        EXPECT_TRUE(c->isEmergencyCall());
    }
}

TEST_F(RelayCallTest, RelaySupportByServiceDecidesHowTheCallCanBeAnswered) {
    struct Case {
        int service;
        bool holdMusic, cannotRelay;
        int support;
        bool withRelay, withoutRelayOnly, answerable;
    };
    const Case cases[] = {
        {1, false, false, 2, true, false, true},  {2, false, false, 2, true, false, true},
        {3, false, false, 1, false, false, false}, {4, false, false, 1, false, false, false},
        {0, false, false, 0, false, false, false}, {5, false, false, 0, false, false, false},
        {1, true, false, 2, false, true, true},    {1, false, true, 2, false, true, true},
        {3, false, true, 1, false, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("service " + std::to_string(k.service) + " holdMusic " + std::to_string(k.holdMusic) +
                     " cannotRelay " + std::to_string(k.cannotRelay));
        auto c = make(false, k.service);
        c->setWantsHoldMusic(k.holdMusic);
        c->setCannotRelayAudioOrVideo(k.cannotRelay);
        EXPECT_EQ(c->callRelaySupport(), k.support);
        EXPECT_EQ(c->canBeAnsweredWithAudioOrVideoRelay(), k.withRelay);
        EXPECT_EQ(c->canOnlyBeAnsweredWithoutAudioOrVideoRelay(), k.withoutRelayOnly);
        EXPECT_EQ(c->canBeAnswered(), k.answerable);
    }
}

TEST_F(RelayCallTest, SettersReportAChangeOnlyWhenTheValueDiffers) {
    struct Case {
        const char* name;
        std::function<void(RWDRelayCall&)> set;
    };
    const Case cases[] = {
        {"status", [](RWDRelayCall& c) { c.setCallStatus(DWXCallStatusActive); }},
        {"start time", [](RWDRelayCall& c) { c.setStartTime(42.5); }},
        {"conferenced", [](RWDRelayCall& c) { c.setConferenced(true); }},
        {"manual sounds", [](RWDRelayCall& c) { c.setNeedsManualInCallSounds(true); }},
        {"hard pause state", [](RWDRelayCall& c) { c.setHardPauseDigitsState(2); }},
        {"hard pause digits", [](RWDRelayCall& c) { c.setHardPauseDigits("1234"); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        events->seen.clear();
        k.set(*c);
        k.set(*c);
        EXPECT_EQ(events->changes(), 1u);
    }
    // Plain setters report nothing.
    auto c = make();
    events->seen.clear();
    c->DWXCall::setDestinationID("+15550143");
    c->setRelayService(2);
    c->setCannotRelayAudioOrVideo(true);
    EXPECT_EQ(events->changes(), 0u);
}

TEST_F(RelayCallTest, UserActionsChangeTheCallLocallyAndTellTheDelegateOnlyWhenTheyFit) {
    struct Case {
        const char* name;
        std::function<void(RWDRelayCall&)> setUp;
        std::function<void(RWDRelayCall&)> act;
        int status;                        // afterwards
        std::vector<std::string> actions;  // told to the relay delegate
        const char* ignored;               // the line logged when the request does not fit
    };
    auto none = [](RWDRelayCall&) {};
    auto held = [](RWDRelayCall& c) { c.setCallStatus(DWXCallStatusHeld); };
    auto active = [](RWDRelayCall& c) { c.setCallStatus(DWXCallStatusActive); };
    const Case cases[] = {
        {"hold", active, [](RWDRelayCall& c) { c.hold(); }, DWXCallStatusHeld, {"hold"}, nullptr},
        {"hold held", held, [](RWDRelayCall& c) { c.hold(); }, DWXCallStatusHeld, {},
         "Ignoring request to hold call because it is already held: "},
        {"unhold", held, [](RWDRelayCall& c) { c.unhold(); }, DWXCallStatusActive, {"unhold"}, nullptr},
        {"unhold active", active, [](RWDRelayCall& c) { c.unhold(); }, DWXCallStatusActive, {},
         "Ignoring request to unhold call because it isn't held: "},
        {"join from held", held, [](RWDRelayCall& c) { c.joinConference(); }, DWXCallStatusActive, {"conference"}, nullptr},
        {"join conferenced", [](RWDRelayCall& c) { c.setConferenced(true); }, [](RWDRelayCall& c) { c.joinConference(); },
         DWXCallStatusRinging, {}, "Ignoring request to conference call it is already conferenced: "},
        {"leave", [](RWDRelayCall& c) { c.setConferenced(true); }, [](RWDRelayCall& c) { c.leaveConference(); },
         DWXCallStatusRinging, {"unconference"}, nullptr},
        {"leave not conferenced", none, [](RWDRelayCall& c) { c.leaveConference(); }, DWXCallStatusRinging, {},
         "Ignoring request to unconference call because it isn't conferenced: "},
        {"answer", none, [](RWDRelayCall& c) { c.answerWithSourceIdentifier("speaker"); }, DWXCallStatusRinging,
         {"answer"}, nullptr},
        {"answer while connecting", [](RWDRelayCall& c) { c.setConnecting(true); },
         [](RWDRelayCall& c) { c.answerWithSourceIdentifier("speaker"); }, DWXCallStatusRinging, {}, nullptr},
        {"disconnect", active, [](RWDRelayCall& c) { c.disconnectWithReason(6); }, DWXCallStatusDisconnected,
         {"disconnect"}, nullptr},
        {"disconnect disconnected", [](RWDRelayCall& c) { c.setCallStatus(DWXCallStatusDisconnected); },
         [](RWDRelayCall& c) { c.disconnectWithReason(6); }, DWXCallStatusDisconnected, {}, nullptr},
        {"tone", active, [](RWDRelayCall& c) { c.playDTMFToneForKey('5'); }, DWXCallStatusActive, {"dtmf 5"}, nullptr},
        {"hard pause", active, [](RWDRelayCall& c) { c.sendHardPauseDigits(); }, DWXCallStatusActive, {"hardpause"},
         nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        k.setUp(*c);
        events->seen.clear();
        logs().clear();
        k.act(*c);
        EXPECT_EQ(c->status(), k.status);
        EXPECT_EQ(events->actions(), k.actions);
        if (k.ignored) {
            EXPECT_TRUE(logs().contains(std::string("[RWD:RelayCall] ") + k.ignored));
        } else {
            EXPECT_FALSE(logs().contains("Ignoring request to"));
        }
    }
}

TEST_F(RelayCallTest, PullMakesThisDeviceTheEndpointBeforeTellingTheDelegate) {
    auto c = make();
    c->DWXCall::setEndpointOnCurrentDevice(false);
    bool endpointWhenTold = false;
    struct Probe : Events {
        bool* seenEndpoint;
        void relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr& c) override { *seenEndpoint = c->isEndpointOnCurrentDevice(); }
    };
    auto probe = std::make_shared<Probe>();
    probe->seenEndpoint = &endpointWhenTold;
    c->setRelayDelegate(std::weak_ptr<RWDRelayCallDelegate>(probe));
    c->becomeEndpointForPullFromRemoteDevice();
    EXPECT_TRUE(endpointWhenTold);
}

TEST_F(RelayCallTest, LocalDialTakesTheRequestThenTellsTheDelegateThenReports) {
    struct Case {
        int dialType;
        bool voicemail, emergency;
    };
    for (const auto& k : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}}) {
        SCOPED_TRACE("dial type " + std::to_string(k.dialType));
        auto c = RWDRelayCall::withUniqueProxyIdentifier("DIAL-R");
        c->setDelegate(std::weak_ptr<RWDCallDelegate>(events));
        c->setRelayDelegate(std::weak_ptr<RWDRelayCallDelegate>(events));
        // Flags left from earlier are replaced by the request's.
        c->DWXCall::setVoicemail(true);
        c->setEmergency(true);
        events->seen.clear();
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "DIAL-R";
        r.service = 2;
        r.destinationID = "+15550144";
        r.dialType = k.dialType;
        c->dialWithRequest(r);
        EXPECT_EQ(c->status(), DWXCallStatusSending);
        EXPECT_TRUE(c->isOutgoing());
        EXPECT_EQ(c->destinationID(), "+15550144");
        EXPECT_EQ(c->service(), 2);
        EXPECT_EQ(c->isVoicemail(), k.voicemail);
        EXPECT_EQ(c->isEmergencyCall(), k.emergency);
        ASSERT_FALSE(events->seen.empty());
        EXPECT_EQ(events->seen.front(), "dial");
        EXPECT_EQ(events->seen.back(), "changed");
    }
}

TEST_F(RelayCallTest, HostReportsSetActiveOnceWithTheFirstStartTimeAndEndWithTheFirstReason) {
    auto c = make();
    events->seen.clear();
    c->setLocallyActiveAndSetStartTime(false);
    EXPECT_GT(events->changes(), 0u);
    EXPECT_EQ(c->status(), DWXCallStatusActive);
    EXPECT_TRUE(c->isConnecting());
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(c->startTime(), 0);
    c->setLocallyActiveAndSetStartTime(true);
    double first = c->startTime();
    EXPECT_TRUE(c->isConnected());
    EXPECT_NEAR(first, kestros::time::absoluteTime(), 5.0) << "seconds of absolute time";
    clock().advance(std::chrono::seconds(30));
    events->seen.clear();
    c->setLocallyActiveAndSetStartTime(true);
    c->setLocallyActiveAndSetStartTime(false);
    EXPECT_EQ(c->startTime(), first);
    EXPECT_EQ(events->changes(), 0u) << "the host's repeated reports change nothing";

    c->DWXCall::setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    c->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(c->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(c->disconnectedReason(), DWXCallDisconnectedReasonRemoteHangUp) << "an earlier reason stays";
    auto other = make();
    other->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(other->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
    events->seen.clear();
    other->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonAnsweredElsewhere);
    other->disconnectWithReason(DWXCallDisconnectedReasonAnsweredElsewhere);
    EXPECT_TRUE(events->seen.empty()) << "an ended call stays as it ended";
    EXPECT_EQ(other->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
}

class RelayCallConferenceTest : public RelayCallTest {
protected:
    void SetUp() override {
        RelayCallTest::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    void TearDown() override {
        RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier("CALL-R");
        drain();
        ::close(fds[0]);
        ::close(fds[1]);
        RelayCallTest::TearDown();
    }
    int fds[2] = {-1, -1};
};

TEST_F(RelayCallConferenceTest, ConferenceResultsReachTheDelegateByKind) {
    struct Case {
        const char* kind;
        void (RWDRelayCall::*start)(int);
        bool started;
        std::string told;  // empty: the delegate hears nothing
        const char* line;
        bool endpointAfter;
    };
    const Case cases[] = {
        // Failures first: a started conference lingers for the next connection.
        {"answered", &RWDRelayCall::startConferenceForAnsweredCallWithSocket, false, "failed",
         "Failed to start conference connection when answering call", true},
        {"dialed", &RWDRelayCall::startConferenceForDialedCallWithSocket, false, "failed",
         "Failed to start conference connection when dialing call", true},
        {"pulled", &RWDRelayCall::startConferenceForPulledCallWithSocket, false, "",
         "Failed to start conference connection when pulling call", false},
        {"answered", &RWDRelayCall::startConferenceForAnsweredCallWithSocket, true, "started answered",
         "Started conference successfully for answered relay call", true},
        {"dialed", &RWDRelayCall::startConferenceForDialedCallWithSocket, true, "started dialed",
         "Started conference successfully for dialed relay call", true},
        {"pulled", &RWDRelayCall::startConferenceForPulledCallWithSocket, true, "started pulled",
         "Started conference successfully for pulled relay call", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + (k.started ? " started" : " failed"));
        auto c = make();
        events->seen.clear();
        logs().clear();
        ((*c).*k.start)(fds[0]);
        auto engines = DWXAVConferenceInstances();
        ASSERT_FALSE(engines.empty());
        engines.back()->reportDidStart(k.started);
        drain();
        // A start that failed also ends the connection; only the start's report matters here.
        std::vector<std::string> starts;
        for (const auto& a : events->actions())
            if (a.rfind("stopped", 0) != 0) starts.push_back(a);
        EXPECT_EQ(starts, k.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.told});
        EXPECT_TRUE(logs().contains(k.line));
        EXPECT_EQ(c->isEndpointOnCurrentDevice(), k.endpointAfter);
        if (k.started) {
            // The stop is passed on as it came, with its own line.
            events->seen.clear();
            engines.back()->reportDidStop();
            drain();
            EXPECT_EQ(events->actions(), std::vector<std::string>{"stopped cleanly"});
            EXPECT_TRUE(logs().contains(std::string("Conference connection stopped (cleanly=1) for ") + k.kind + " call"));
        }
        RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier("CALL-R");
        drain();
    }
}

}  // namespace
