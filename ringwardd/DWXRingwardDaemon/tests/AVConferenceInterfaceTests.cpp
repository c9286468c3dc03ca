#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXAVConference.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"

namespace {

using namespace std::chrono_literals;

// One relayed call's connection with the reports of its handlers.
struct Reports {
    std::vector<std::string> events;
    std::shared_ptr<RWDAVConferenceConnection> make(const std::string& id, bool host) {
        auto c = std::make_shared<RWDAVConferenceConnection>(id);
        c->setHost(host);
        c->setDidStartHandler([this, id](bool ok, std::optional<std::string> e) {
            events.push_back(id + (ok ? " started" : " not started: " + e.value_or("")));
        });
        c->setDidStopHandler([this, id](bool cleanly, std::optional<std::string> e) {
            events.push_back(id + (cleanly ? " stopped" : " stopped with " + e.value_or("")));
        });
        return c;
    }
};

class AVConferenceInterfaceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto& center = kestros::notify::NotificationCenter::defaultCenter();
        for (const char* n : {RWDAVConferenceMutedChanged, RWDAVConferenceSendingAudioChanged,
                              RWDAVConferenceConnectionWillCloseNotification, RWDAVConferenceConnectionDidCloseNotification})
            tokens.push_back(center.addObserver(n, nullptr, [this](const kestros::notify::Notification& x) { posted.push_back(x.name); }));
    }
    void TearDown() override {
        for (auto t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
        ::close(fds[0]);
        ::close(fds[1]);
        DeviceTest::TearDown();
    }
    std::string farSideReads() {
        char buf[128] = {};
        ssize_t n = ::recv(fds[1], buf, sizeof buf - 1, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, n) : std::string();
    }
    std::shared_ptr<RWDAVConferenceInterface> conf = RWDAVConferenceInterface::sharedInstance();
    Reports reports;
    int fds[2] = {-1, -1};
    std::vector<kestros::notify::ObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(AVConferenceInterfaceTest, SecondConnectionJoinsAStartedConferenceAndTheLastOneEndsIt) {
    auto a = reports.make("call-a", /*host=*/false);
    conf->startConferenceConnection(a, fds[0]);
    ASSERT_EQ(DWXAVConferenceInstances().size(), 1u);
    auto engine = DWXAVConferenceInstances()[0];
    EXPECT_EQ(farSideReads(), "AVC1 " + std::to_string(conf->callID()) + " 1 0\n") << "role 1, callee, over the socket";
    EXPECT_EQ(DWXAVConferenceAudioSessionOperations(),
              (std::vector<std::string>{"setAudioSessionProperties:5", "startAudioSession"}));

    engine->reportDidStart(true);
    drain();
    EXPECT_TRUE(conf->hasActiveConference());
    EXPECT_EQ(reports.events, std::vector<std::string>{"call-a started"});

    auto b = reports.make("call-b", false);
    conf->startConferenceConnection(b, fds[0]);
    EXPECT_EQ(DWXAVConferenceInstances().size(), 1u) << "no second engine";
    EXPECT_EQ(reports.events.back(), "call-b started");

    conf->stopConferenceForIdentifier("call-a");
    EXPECT_EQ(reports.events.back(), "call-a stopped");
    EXPECT_TRUE(conf->conference()) << "call-b still uses it";
    conf->stopConferenceForIdentifier("call-b");
    EXPECT_EQ(engine->operations().back(), "stopCallID:" + std::to_string(engine->callID()));
    EXPECT_EQ(DWXAVConferenceAudioSessionOperations().back(), "stopAudioSession");
    EXPECT_TRUE(conf->conference()) << "a started conference waits for the engine's close";
    EXPECT_EQ(posted, std::vector<std::string>{RWDAVConferenceConnectionWillCloseNotification});

    engine->reportDidStop();
    drain();
    advance(19s);
    EXPECT_TRUE(conf->conference());
    advance(2s);
    EXPECT_FALSE(conf->conference()) << "20 s after the stop report";
    EXPECT_EQ(conf->callID(), 0);
    EXPECT_EQ(posted.back(), RWDAVConferenceConnectionDidCloseNotification);
}

TEST_F(AVConferenceInterfaceTest, ConnectionsWaitingTogetherAreReportedTogetherAndTheTimeOutCleansUp) {
    auto a = reports.make("call-a", /*host=*/true);
    conf->startConferenceConnection(a, fds[0]);
    auto b = reports.make("call-b", true);
    conf->startConferenceConnection(b, fds[0]);
    EXPECT_TRUE(logs().contains("We are already relaying a call to this call's device"));
    EXPECT_TRUE(DWXAVConferenceAudioSessionOperations().empty()) << "a hosted call starts no audio session";
    auto engine = DWXAVConferenceInstances()[0];

    advance(10s);
    EXPECT_FALSE(conf->conference());
    EXPECT_TRUE(conf->conferenceConnections().empty());
    ASSERT_EQ(reports.events.size(), 4u);
    EXPECT_EQ(reports.events[0], "call-a not started: Conference cleaned up before handling a didStart with error: "
                                 "<DWXAVConferenceError domain=com.quillon.dialwick code=1 reason=Conference did not start "
                                 "after 10 seconds>");
    EXPECT_EQ(reports.events[1], "call-a stopped with Conference did not start after 10 seconds");
    EXPECT_EQ(reports.events[3], "call-b stopped with Conference did not start after 10 seconds");

    // The late report of the released engine changes nothing.
    engine->reportDidStart(true);
    drain();
    EXPECT_FALSE(conf->hasActiveConference());
    EXPECT_TRUE(logs().contains("that has already been cleaned up"));
}

TEST_F(AVConferenceInterfaceTest, EngineFailuresEndEveryConnection) {
    struct Case {
        const char* name;
        bool refuseEngine;
        bool badSocket;
        std::function<void()> script;  // after the start
        const char* stop;
        bool refuseCallID = false;
    } cases[] = {
        {"no engine", true, false, [] {}, "call stopped"},
        {"no call ID", false, false, [] {}, "call stopped", true},
        {"socket cannot carry the start", false, true, [] {}, "call stopped with "},
        {"server died", false, false, [] { DWXAVConferenceInstances().back()->reportServerDied(); },
         "call stopped with Conference server crashed"},
        {"failed session", false, false,
         // A session that reported its start (even a failed one) is released at the engine's close.
         [] {
             auto engine = DWXAVConferenceInstances().back();
             engine->reportDidStart(false, DWXAVConferenceError{"e", 5, "no media"});
             engine->reportCloseConnection();
         },
         "call stopped with no media"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.events.clear();
        DWXAVConferenceSetCreationRefused(c.refuseEngine);
        DWXAVConferenceSetNewInstancesRefuseCallID(c.refuseCallID);
        logs().clear();
        conf->startConferenceConnection(reports.make("call", false), c.badSocket ? -1 : fds[0]);
        c.script();
        drain();
        EXPECT_FALSE(conf->conference());
        EXPECT_EQ(conf->callID(), 0);
        EXPECT_TRUE(conf->conferenceConnections().empty());
        ASSERT_EQ(reports.events.size(), 2u);
        EXPECT_EQ(reports.events[0].rfind("call not started", 0), 0u) << reports.events[0];
        EXPECT_EQ(reports.events[1].rfind(c.stop, 0), 0u) << reports.events[1];
        if (c.refuseCallID) {
            EXPECT_TRUE(logs().contains("Failed to initialize a new callID (callID=0) with device role 1."));
            EXPECT_EQ(DWXAVConferenceInstances().back()->operations().back(), "initializeNewCallWithDeviceRole:1")
                << "nothing started or stopped on it";
            EXPECT_TRUE(DWXAVConferenceAudioSessionOperations().empty());
        }
    }
    DWXAVConferenceSetNewInstancesRefuseCallID(false);
}

TEST_F(AVConferenceInterfaceTest, MuteAndPauseChangeOnlyOnRealChanges) {
    auto a = reports.make("call-a", true);
    a->setVoIP(true);
    a->setAudioDisabled(true);
    conf->startConferenceConnection(a, fds[0]);
    auto engine = DWXAVConferenceInstances()[0];
    EXPECT_NE(farSideReads().find(" 4 1\n"), std::string::npos) << "hosted VoIP role 4, caller";
    EXPECT_FALSE(conf->isSendingAudioForIdentifier("call-a")) << "paused at start";

    conf->setMutedForIdentifier(false, "call-a");
    EXPECT_TRUE(posted.empty());
    conf->setMutedForIdentifier(true, "call-a");
    EXPECT_EQ(posted, std::vector<std::string>{RWDAVConferenceMutedChanged});
    EXPECT_TRUE(conf->isMutedForIdentifier("call-a"));
    conf->setMutedForIdentifier(false, "nobody");
    EXPECT_TRUE(logs().contains("setMuted:forIdentifier: no conference connection found for identifier nobody"));

    conf->setSendingAudioForIdentifier(true, "call-a");
    EXPECT_EQ(engine->operations().back(), "setPauseAudio:0 callID:" + std::to_string(engine->callID()));
    size_t ops = engine->operations().size();
    conf->setSendingAudioForIdentifier(true, "call-a");
    EXPECT_EQ(engine->operations().size(), ops) << "already sending";

    conf->updateConferenceForIdentifier("call-a", /*isVoIP=*/false, /*disableAudio=*/true);
    auto o = engine->operations();
    EXPECT_EQ(o[o.size() - 2], "updateCapabilities role:2 callID:" + std::to_string(engine->callID()));
    EXPECT_EQ(o.back(), "setPauseAudio:1 callID:" + std::to_string(engine->callID()));

    engine->failAudioPauseOperations(true);
    EXPECT_FALSE(conf->isSendingAudioForIdentifier("call-a"));
    EXPECT_TRUE(logs().contains("Error calling getIsAudioPaused"));

    engine->reportDidPauseAudio(true);
    drain();
    EXPECT_EQ(posted.back(), RWDAVConferenceSendingAudioChanged);

    // Never started: the last connection's stop ends and releases the engine at once, without
    // stopping an audio session it never started.
    conf->stopConferenceForIdentifier("call-a");
    EXPECT_FALSE(conf->conference());
    EXPECT_TRUE(DWXAVConferenceAudioSessionOperations().empty());
}

TEST_F(AVConferenceInterfaceTest, EngineReportsThatChangeNothingAreLoggedUnderBothTypes) {
    struct Case {
        std::function<void(RWDAVConferenceInterface&)> report;
        const char* line;
    } cases[] = {
        {[](RWDAVConferenceInterface& i) { i.remoteMediaStalled(nullptr, 5, true); },
         "-[RWDAVConferenceInterface conference:withCallID:remoteMediaStalled:] isStalled=1 callID=5"},
        {[](RWDAVConferenceInterface& i) { i.networkHint(nullptr, 5, true); },
         "-[RWDAVConferenceInterface conference:withCallID:networkHint:] isNetworkBad=1 callID=5"},
        {[](RWDAVConferenceInterface& i) { i.remoteAudioPaused(nullptr, true, 5); },
         "-[RWDAVConferenceInterface conference:remoteAudioPaused:callID:] didPause=1 callID=5"},
        {[](RWDAVConferenceInterface& i) { i.receivedFirstRemoteFrameForCallID(nullptr, 5); },
         "-[RWDAVConferenceInterface conference:receivedFirstRemoteFrameForCallID:]. callID=5."},
        {[](RWDAVConferenceInterface& i) { i.updateInputMeterLevel(nullptr, 0.5); },
         "-[RWDAVConferenceInterface conference:updateInputMeterLevel:]"},
        {[](RWDAVConferenceInterface& i) { i.updateOutputMeterLevel(nullptr, 0.5); },
         "-[RWDAVConferenceInterface conference:updateOutputMeterLevel:]"},
        {[](RWDAVConferenceInterface& i) { i.remoteScreenAttributesChanged(nullptr, {}, 5); },
         "-[RWDAVConferenceInterface conference:remoteScreenAttributesChanged:callID:]"},
        {[](RWDAVConferenceInterface& i) { i.remoteVideoAttributesChanged(nullptr, {}, 5); },
         "-[RWDAVConferenceInterface conference:remoteVideoAttributesChanged:callID:]"},
        {[](RWDAVConferenceInterface& i) { i.remoteVideoPaused(nullptr, true, 5); },
         "-[RWDAVConferenceInterface conference:remoteVideoPaused:callID:]"},
        {[](RWDAVConferenceInterface& i) { i.initiateRelayRequest(nullptr, 5, {}); },
         "-[RWDAVConferenceInterface conference:inititiateRelayRequest:requestDict:]"},
        {[](RWDAVConferenceInterface& i) { i.sendRelayUpdate(nullptr, 5, {}); },
         "-[RWDAVConferenceInterface conference:sendRelayUpdate:updateDict:]"},
        {[](RWDAVConferenceInterface& i) { i.cancelRelayRequest(nullptr, 5, {}); },
         "-[RWDAVConferenceInterface conference:cancelRelayRequest:requestDict:]"},
        {[](RWDAVConferenceInterface& i) { i.videoQualityNotificationForCallID(nullptr, 5, true, false); },
         "-[RWDAVConferenceInterface conference:videoQualityNotificationForCallID:isDegraded:isRemote:]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logs().clear();
        c.report(*conf);
        EXPECT_EQ(logs().count(c.line), 2u) << "once as Phone, once as Transport";
        EXPECT_EQ(drain(), 0u) << "handled where it arrives";
        EXPECT_TRUE(posted.empty());
    }
    DWXLogging::setShouldLogType("Transport", false);
    logs().clear();
    conf->networkHint(nullptr, 5, false);
    EXPECT_EQ(logs().count("isNetworkBad=0 callID=5"), 1u) << "only the types that are on";
    DWXLogging::resetForTests();
}

TEST_F(AVConferenceInterfaceTest, StartLogsTheAudioParametersAndTheStartReport) {
    auto a = reports.make("call-a", /*host=*/false);
    a->setAudioSourceIdentifier("mic-7");
    conf->startConferenceConnection(a, fds[0]);
    EXPECT_TRUE(logs().contains("Starting audio session with audio parameters: "));
    EXPECT_TRUE(logs().contains(DWXAudioModeRemoteVoiceChat)) << "the parameters themselves";
    EXPECT_TRUE(logs().contains("mic-7"));
    DWXAVConferenceInstances()[0]->reportDidStart(true);
    drain();
    EXPECT_TRUE(logs().contains("Successfully started session. UserInfo = "));
    conf->stopConferenceForIdentifier("call-a");
    drain();
}

TEST_F(AVConferenceInterfaceTest, TheEnginesStopReportEndsEveryConnectionAndItsCloseReleasesTheEngine) {
    struct Case {
        const char* name;
        std::optional<DWXAVConferenceError> error;
        const char* stop;
    } cases[] = {
        {"clean", std::nullopt, "call-a stopped"},
        {"the ignored error", DWXAVConferenceError{"e", 32003, "already stopped"}, "call-a stopped"},
        {"another error", DWXAVConferenceError{"e", 7, "link lost"}, "call-a stopped with link lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.events.clear();
        posted.clear();
        logs().clear();
        conf->startConferenceConnection(reports.make("call-a", /*host=*/true), fds[0]);
        auto engine = DWXAVConferenceInstances().back();
        engine->reportDidStart(true);
        drain();
        engine->reportDidStop(c.error);
        drain();
        EXPECT_EQ(reports.events, (std::vector<std::string>{"call-a started", c.stop}));
        EXPECT_EQ(logs().count("Ignoring didStop error"), c.error && c.error->code == 32003 ? 2u : 0u) << "Phone and Transport";
        EXPECT_EQ(engine->operations().back(), "stopCallID:" + std::to_string(engine->callID()));
        EXPECT_TRUE(conf->conference()) << "held until the engine closes";
        EXPECT_EQ(posted, std::vector<std::string>{RWDAVConferenceConnectionWillCloseNotification});

        engine->reportCloseConnection();
        drain();
        EXPECT_FALSE(conf->conference());
        EXPECT_FALSE(conf->hasActiveConference());
        EXPECT_EQ(posted.back(), RWDAVConferenceConnectionDidCloseNotification);
        advance(std::chrono::seconds(21));
        EXPECT_FALSE(logs().contains("Timed out waiting for conference")) << "the close came first";
    }
}

TEST_F(AVConferenceInterfaceTest, OperationsOnAnUnknownIdentifierLogAndChangeNothing) {
    conf->startConferenceConnection(reports.make("call-a", /*host=*/true), fds[0]);
    auto engine = DWXAVConferenceInstances()[0];
    engine->reportDidStart(true);
    drain();
    auto before = engine->operations();
    struct Case {
        std::function<void(RWDAVConferenceInterface&)> op;
        const char* line;  // null: nothing logged for it
    } cases[] = {
        {[](RWDAVConferenceInterface& i) { i.updateConferenceForIdentifier("nobody", true, true); },
         "Did not find conference connection for identifier nobody. All conference connections: (<RWDAVConferenceConnection"},
        {[](RWDAVConferenceInterface& i) { i.stopConferenceForIdentifier("nobody"); },
         "Did not find conference connection for identifier nobody. All conference connections: (<RWDAVConferenceConnection"},
        {[](RWDAVConferenceInterface& i) { i.setSendingAudioForIdentifier(false, "nobody"); },
         "setSendingAudio:forIdentifier: no conference connection found for identifier nobody"},
        {[](RWDAVConferenceInterface& i) { i.setMutedForIdentifier(true, "nobody"); },
         "setMuted:forIdentifier: no conference connection found for identifier nobody"},
        {[](RWDAVConferenceInterface& i) { i.setConferenceActiveForIdentifier("nobody"); }, nullptr},
    };
    for (const auto& c : cases) {
        logs().clear();
        c.op(*conf);
        if (c.line) {
            EXPECT_TRUE(logs().contains(c.line)) << c.line;
        }
        EXPECT_FALSE(logs().contains("Setting conference connection active"));
    }
    EXPECT_EQ(engine->operations(), before);
    EXPECT_EQ(conf->conferenceConnections().size(), 1u);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(conf->isSendingAudioForIdentifier("nobody"));
    EXPECT_FALSE(conf->isMutedForIdentifier("nobody"));

    // An engine that refuses the pause change: logged, and the audio stays as it was.
    engine->failAudioPauseOperations(true);
    logs().clear();
    // The failed query reads as not sending, so asking to send tries the change.
    conf->setSendingAudioForIdentifier(true, "call-a");
    EXPECT_TRUE(logs().contains("Error calling getIsAudioPaused"));
    EXPECT_TRUE(logs().contains("Error calling setPauseAudio: "));
    engine->failAudioPauseOperations(false);
    conf->stopConferenceForIdentifier("call-a");
    drain();
}

TEST_F(AVConferenceInterfaceTest, LevelAndPauseReportsArePostedOnTheMainQueueWithTheirValues) {
    conf->startConferenceConnection(reports.make("call-a", true), fds[0]);
    auto engine = DWXAVConferenceInstances()[0];
    struct Seen {
        std::string name;
        kestros::plist::Value userInfo;
        bool onMain;
    };
    std::vector<Seen> seen;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* n : {RWDAVConferenceLocalFrequencyChanged, RWDAVConferenceRemoteFrequencyChanged,
                          RWDAVConferenceSendingAudioChanged})
        tokens.push_back(center.addObserver(n, nullptr, [&seen](const kestros::notify::Notification& x) {
            seen.push_back({x.name, x.userInfo, kestros::dispatch::Queue::main()->isCurrent()});
        }));
    engine->reportFrequencyLevels(0.25, 0.75);
    engine->reportDidPauseAudio(true);
    engine->reportDidPauseAudio(false);
    drain();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, RWDAVConferenceLocalFrequencyChanged);
    EXPECT_EQ(seen[0].userInfo.getDouble("value").value_or(-1), 0.25) << "the input level is this side's";
    EXPECT_EQ(seen[1].name, RWDAVConferenceRemoteFrequencyChanged);
    EXPECT_EQ(seen[1].userInfo.getDouble("value").value_or(-1), 0.75);
    EXPECT_EQ(seen[2].userInfo.getInt("value").value_or(-1), 0) << "paused: not sending";
    EXPECT_EQ(seen[3].userInfo.getInt("value").value_or(-1), 1) << "resumed: sending";
    for (const auto& x : seen) EXPECT_TRUE(x.onMain) << x.name;
    EXPECT_TRUE(logs().contains("didPauseAudio=1 error=(null)"));
    conf->stopConferenceForIdentifier("call-a");
    drain();
}

TEST(AVConferenceDeviceRoleTest, RoleByHostAndVoIP) {
    RWDAVConferenceConnection c("x");
    EXPECT_EQ(RWDAVConferenceInterface::deviceRoleForConferenceConnection(c), 1);
    c.setHost(true);
    EXPECT_EQ(RWDAVConferenceInterface::deviceRoleForConferenceConnection(c), 2);
    c.setVoIP(true);
    EXPECT_EQ(RWDAVConferenceInterface::deviceRoleForConferenceConnection(c), 4);
}

}  // namespace
