// Device sessions and the session messenger between devices of an in-process fabric, each device
// with its own device manager, messenger and a delegate that writes down what reaches it: reuse of
// a session for a peer of the first protocol, invitations to several devices, accepting beside a
// current session, second invitations, replies without data, the end of a session and its
// connection event, socket waits, merging and the session's own state rules.

#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXRelayCapabilities.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"

namespace {

using kestros::lks::DeviceRecord;
using Bytes = kestros::plist::Bytes;

// One object serves as both delegates, so everything a messenger reports lands in one place. The
// plain fields are the answers the delegate gives back. They are read at the moment of each
// callback, so a test sets them before the drain that delivers the invitation.
struct Recorder : RWDLKSMessengerDelegate, RWDLKSSessionMessengerDelegate {
    struct Handled {
        RWDMsg message;
        RWDOptionalDevice device;
    };
    struct Connection {
        std::string kind;
        std::vector<std::string> ids;
        bool didStartConnecting;
        // Defaulted equality lets a test compare the whole list at once, so an extra event, a
        // wrong identifier order or a wrong flag fails the comparison.
        bool operator==(const Connection&) const = default;
    };
    // Both lists only grow by themselves. A test that connects first clears them before the step
    // it wants to look at, otherwise the messages of the setup are counted too.
    std::vector<Handled> handled;
    std::vector<Connection> connections;
    bool declineSecond = false;
    bool ignore = false;
    int timeout = 33;

    void messengerHandledMessageFromDevice(RWDLKSMessenger&, const RWDMessagingRelayMessagePtr& m,
                                           const RWDOptionalDevice& d) override {
        handled.push_back({m, d});
    }
    // The three connection callbacks write into one list and differ only in the word they store,
    // so a callback of the wrong kind shows up as a mismatch instead of going unnoticed.
    void messengerConnectionEnded(RWDLKSMessenger&, const std::vector<std::string>& ids, bool s) override {
        connections.push_back({"ended", ids, s});
    }
    void messengerConnectionFailed(RWDLKSMessenger&, const std::vector<std::string>& ids, bool s) override {
        connections.push_back({"failed", ids, s});
    }
    void messengerConnectionCouldNotEstablishLink(RWDLKSMessenger&, const std::vector<std::string>& ids, bool s) override {
        connections.push_back({"no link", ids, s});
    }
    bool shouldIgnoreSessionInviteWithMessage(const RWDMessagingRelayMessage&) override { return ignore; }
    bool shouldDeclineSecondSessionInviteWithMessage(const RWDMessagingRelayMessage&) override { return declineSecond; }
    bool shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(const RWDMessagingRelayMessage&) override {
        return false;
    }
    int timeoutForInvitationWithMessage(const RWDMessagingRelayMessage&) override { return timeout; }
    // The identifiers of an incoming session come from its message. A message without an
    // identifier gives an empty list rather than a placeholder.
    std::vector<std::string> identifiersForSessionInvitationWithMessage(const RWDMessagingRelayMessage& m) override {
        if (m.uniqueProxyIdentifier()) return {*m.uniqueProxyIdentifier()};
        return {};
    }
    // Turns the record into types alone, in order of arrival. A null message becomes -1 instead of
    // being skipped, so it still takes up its place and cannot hide in a comparison.
    std::vector<int> kinds() const {
        std::vector<int> out;
        for (const auto& h : handled) out.push_back(h.message ? h.message->type() : -1);
        return out;
    }
};

// A default-made Device holds a recorder and nothing else. Copies share that recorder, because it
// is held by pointer. The arrow operator passes through to the messenger, so host->x() is a
// messenger call while host.manager and host.recorder reach the parts; the arrow needs an attached
// device.
struct Device {
    kestros::lks::EndpointPtr endpoint;
    std::shared_ptr<RWDLKSDeviceManager> manager;
    std::shared_ptr<RWDLKSSessionMessenger> messenger;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<RWDLKSSessionMessenger> operator->() const { return messenger; }
};

// Sets no protocol version, so a version seen on an arriving message was put there by the sending
// messenger. Tests that need a peer of the first protocol use this by handing the bare data to a
// session directly.
RWDMsg message(int type, const std::string& id) {
    auto m = RWDMessagingRelayMessage::withType(type, id);
    m->setService(1);
    return m;
}

class LKSSessionMessengerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        DWXCallCapabilitiesSetRelayCallingEnabled(true);
        fabric = kestros::lks::Fabric::create();
        host = attach(DeviceRecord{"HOST-1", "Phone", "Phone14,2", "acct", true});
        watch = attach(DeviceRecord{"WATCH-1", "Watch", "Watch6,1", "acct", true});
        // Without this drain the devices would not yet have handled each other's arrival, and a
        // test could invite before the host has the watch in its list.
        drain();
    }
    void TearDown() override {
        // The third device may never have been attached, or a test may have detached it already.
        // That is fine here, because detach accepts an empty Device and can run twice.
        for (Device* d : {&host, &watch, &tab}) detach(*d);
        drain();
        DeviceTest::TearDown();
    }
    // Builds from the bottom up, since each layer takes the one below: endpoint, service, device
    // manager, messenger. It does not drain, so a test that attaches a device later has to drain
    // before it expects the others to see it.
    Device attach(DeviceRecord record) {
        Device d;
        d.endpoint = *kestros::lks::Endpoint::attach(std::move(record), fabric);
        d.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, d.endpoint));
        d.messenger = RWDLKSSessionMessenger::create(d.manager);
        d.messenger->setDelegate(d.recorder);
        d.messenger->setSessionDelegate(d.recorder);
        return d;
    }
    // Takes the layers down in the reverse order of attach, so the messenger is let go while its
    // manager and endpoint still exist. The recorder is left alone and can still be read
    // afterwards.
    void detach(Device& d) {
        d.messenger.reset();
        d.manager.reset();
        if (d.endpoint) d.endpoint->detach();
        d.endpoint.reset();
    }
    // Looks the peer up in the list of the given device, because each device has its own manager
    // and its own view of the others. The result is empty when that manager does not know the
    // identifier.
    RWDOptionalDevice deviceOf(const Device& on, const std::string& uniqueID) {
        return on.manager->deviceWithUniqueID(uniqueID);
    }
    // The host invites the watch for a call; the watch accepts it (with a message of protocol
    // version 2 unless told otherwise).
    void connect(const std::string& id, bool peerSpeaksVersion2 = true) {
        host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, id), id, 1,
                                                                              30);
        drain();
        // A failed ASSERT leaves only this helper and not the test that called it, so a later
        // failure in such a test may just follow from this one.
        auto s = watch->sessionForIdentifier(id);
        ASSERT_TRUE(s);
        if (peerSpeaksVersion2) {
            // The messenger stamps the version on the way out. The other branch goes past the
            // messenger to the session, and that is the only thing that makes the watch look like
            // an older peer to the host.
            watch->sendMessageAndAcceptInvitationIfNecessary(message(RWDRelayAnswerCall, id), id);
        } else {
            // A peer of the first protocol answers without a version.
            s->sendDataAndAcceptInvitationIfNecessary(message(RWDRelayAnswerCall, id)->data(), nullptr);
        }
        // The accept has to travel to the host before its session is connected, so both sides are
        // only settled after this second drain.
        drain();
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    Device host, watch, tab;
};

// ---- starting ------------------------------------------------------------------------------------

TEST_F(LKSSessionMessengerTest, SecondCallGoesInsideTheSessionOfAVersion0PeerAndInANewSessionOfAVersion2Peer) {
    // For a version 0 peer the second call joins the open session: one session, found under both
    // C1 and C2. For a version 2 peer C2 gets its own session, which makes two, and the lookup
    // must give a different one.
    struct Case {
        bool version2;
        size_t hostSessions;
        bool sameSession;
    } cases[] = {{false, 1, true}, {true, 2, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.version2 ? "version 2" : "version 0");
        connect("C1", k.version2);
        auto first = host->sessionForIdentifier("C1");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->state(), RWDLKSSessionStateConnected);
        // The older peer's answer carried no version, and the host reads that as 0.
        EXPECT_EQ(first->remoteProtocolVersion(), k.version2 ? 2 : 0);
        watch.recorder->handled.clear();
        host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C2"), "C2",
                                                                              1, 30);
        drain();
        EXPECT_EQ(host->sessions().size(), k.hostSessions);
        EXPECT_EQ(host->sessionForIdentifier("C2") == first, k.sameSession);
        ASSERT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayIncomingCall});
        EXPECT_EQ(watch.recorder->handled[0].message->uniqueProxyIdentifier(), "C2");
        // Walks a copy, so the loop stays valid even if ending a session changes the messenger's
        // list meanwhile. In the version 2 case this ends a connected session and one that is
        // still waiting, and both must leave both devices before the next pass uses C1 again.
        for (const auto& s : std::vector<RWDLKSSessionPtr>(host->sessions())) s->endSession();
        drain();
        EXPECT_TRUE(host->sessions().empty());
        EXPECT_TRUE(watch->sessions().empty());
    }
}

TEST_F(LKSSessionMessengerTest, StartForAnIdentifierThatHasASessionSendsNothing) {
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    ASSERT_EQ(watch.recorder->handled.size(), 1u);
    // Uses another message type than the first start, so a message that slipped through would be
    // easy to tell apart. Both ways of starting are tried, by service and by device, but only the
    // second has a completion to report through.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayCallDialed, "C1"), "C1", 1, 30);
    std::vector<int> results;
    host->sendMessageAndStartSessionIfNecessaryToDevice(message(RWDRelayCallDialed, "C1"), {"C1"}, deviceOf(host, "WATCH-1"),
                                                        30, [&](int r) { results.push_back(r); });
    drain();
    EXPECT_EQ(watch.recorder->handled.size(), 1u) << "nothing more went out";
    EXPECT_EQ(host->sessions().size(), 1u);
    // Not sent, the session is there: the other device counts as unreachable.
    EXPECT_EQ(results, std::vector<int>{2});
}

TEST_F(LKSSessionMessengerTest, StartByServiceInvitesEveryCapableDeviceInOneSessionAndTheOthersHearItWasAnswered) {
    // The tablet must be known to the host before the invitation goes out, hence the attach and
    // drain first. Starting by service picks its targets from the devices known at that moment.
    tab = attach(DeviceRecord{"TAB-1", "Tab", "Tabrel3,1", "acct", false});
    drain();
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    ASSERT_EQ(host->sessions().size(), 1u);
    // The host keeps one session for both invitations, and it is held here so that its state can
    // be followed across the accept.
    auto s = host->sessions()[0];
    EXPECT_FALSE(s->session()->isAudioEnabled()) << "call audio runs in the conference";
    EXPECT_EQ(s->session()->invitationTimeOut(), 30);
    EXPECT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayIncomingCall});
    EXPECT_EQ(tab.recorder->kinds(), std::vector<int>{RWDRelayIncomingCall});

    watch->acceptInvitationForIdentifier("C1");
    drain();
    EXPECT_EQ(s->state(), RWDLKSSessionStateConnected);
    ASSERT_TRUE(s->remoteDevice());
    // With several devices invited, the remote device is the one that accepted.
    EXPECT_EQ(s->remoteDevice()->uniqueIDOverride(), "WATCH-1");
    // The tablet's invitation was cancelled without data: answered elsewhere, from the host.
    ASSERT_EQ(tab.recorder->kinds(), (std::vector<int>{RWDRelayIncomingCall, RWDRelayCallAnsweredElsewhere}));
    ASSERT_TRUE(tab.recorder->handled[1].device);
    EXPECT_EQ(tab.recorder->handled[1].device->uniqueIDOverride(), "HOST-1");
    EXPECT_TRUE(tab->sessions().empty());
}

TEST_F(LKSSessionMessengerTest, StartByServiceWithNoCapableDeviceOrAnIncapableCurrentDeviceCreatesNothing) {
    // Service 4 is never relayed.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 4, 30);
    drain();
    EXPECT_TRUE(host->sessions().empty());
    EXPECT_TRUE(watch.recorder->handled.empty());
    // A current session with a device that may not take service 4 starts nothing either.
    connect("C2");
    // C2 is connected now, so this start has a current session to consider, unlike the first one.
    // The single session counted below is the one for C2.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C3"), "C3", 4, 30);
    drain();
    EXPECT_EQ(host->sessions().size(), 1u);
    EXPECT_FALSE(host->sessionForIdentifier("C3"));
}

TEST_F(LKSSessionMessengerTest, StartTowardsADeviceReportsWhetherTheMessageWentOut) {
    std::vector<int> results;
    auto done = [&](int r) { results.push_back(r); };
    // No device is given and there is no current session to fall back on, so nothing can be sent
    // and the result is 2. The second start names the watch, its message goes out, and the result
    // is 0.
    host->sendMessageAndStartSessionIfNecessaryToDevice(message(RWDRelayDialCall, "D1"), {"D1"}, std::nullopt, 30, done);
    host->sendMessageAndStartSessionIfNecessaryToDevice(message(RWDRelayDialCall, "D2"), {"D2", "D3"},
                                                        deviceOf(host, "WATCH-1"), 30, done);
    drain();
    EXPECT_EQ(results, (std::vector<int>{2, 0}));
    // The message carries D2, but the session was started for both identifiers, so looking up D3
    // has to find it as well.
    auto s = host->sessionForIdentifier("D3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->allIdentifiers(), (std::vector<std::string>{"D2", "D3"}));
    ASSERT_EQ(watch.recorder->handled.size(), 1u);
    // The helper put no version on the message, so this one was added by the host's messenger when
    // it started the session.
    EXPECT_EQ(watch.recorder->handled[0].message->protocolVersion(), kRWDRelayProtocolVersion);
}

TEST_F(LKSSessionMessengerTest, StartTowardsADeviceWithAVersion0PeerSendsThroughTheCurrentSession) {
    connect("C1", false);
    watch.recorder->handled.clear();
    std::vector<int> results;
    // Again no device is named, which gave 2 when there was no session. Here the current session
    // with an older peer carries the message, so the result is 0 and C2 becomes another identifier
    // of that session.
    host->sendMessageAndStartSessionIfNecessaryToDevice(message(RWDRelayPushHostedCalls, "C2"), {"C2"}, std::nullopt, 30,
                                                        [&](int r) { results.push_back(r); });
    drain();
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(host->sessions().size(), 1u);
    EXPECT_EQ(host->sessionForIdentifier("C2"), host->sessionForIdentifier("C1"));
    EXPECT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayPushHostedCalls});
}

// ---- answering ----------------------------------------------------------------------------------

TEST_F(LKSSessionMessengerTest, AcceptingBesideAVersion2CurrentSessionMovesTheCallThereAndDeclinesTheNewSession) {
    connect("C1");
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C2"), "C2", 1, 30);
    drain();
    // Both sessions are held by pointer, because the second one drops off the watch's list and its
    // final state could not be looked up by then.
    auto watchCurrent = watch->sessionForIdentifier("C1");
    auto watchSecond = watch->sessionForIdentifier("C2");
    ASSERT_TRUE(watchSecond);
    ASSERT_NE(watchCurrent, watchSecond);
    bool socket = false;
    // This wait is registered on the session that is still waiting, so it cannot be answered yet.
    // Accepting moves it to the connected session, which has a socket, and it is answered during
    // the call, before anything is drained.
    watch->performBlockOnSocketAvailability([&](bool ok, int) { socket = ok; }, "C2");
    // Removes the answer that connecting C1 produced, so the one answer expected below can only be
    // the one for C2.
    host.recorder->handled.clear();

    watch->sendMessageAndAcceptInvitationIfNecessary(message(RWDRelayAnswerCall, "C2"), "C2");
    EXPECT_TRUE(socket) << "the wait moved to the connected session";
    drain();
    EXPECT_EQ(watch->sessionForIdentifier("C2"), watchCurrent);
    EXPECT_EQ(watchSecond->state(), RWDLKSSessionStateEnded);
    EXPECT_EQ(watch->sessions().size(), 1u);
    // The answer came over the current session; the data-less decline made the host merge too.
    EXPECT_EQ(host.recorder->kinds(), std::vector<int>{RWDRelayAnswerCall});
    EXPECT_EQ(host->sessions().size(), 1u);
    EXPECT_EQ(host->sessionForIdentifier("C2"), host->sessionForIdentifier("C1"));
}

TEST_F(LKSSessionMessengerTest, AcceptingTheCurrentSessionItselfOnlySendsThroughIt) {
    connect("C1");
    host.recorder->handled.clear();
    auto s = watch->sessionForIdentifier("C1");
    // The session is already connected, so there is no invitation left to accept. The message
    // simply goes through it, and neither the state nor the number of sessions changes.
    watch->sendMessageAndAcceptInvitationIfNecessary(message(RWDRelayHoldCall, "C1"), "C1");
    drain();
    EXPECT_EQ(host.recorder->kinds(), std::vector<int>{RWDRelayHoldCall});
    EXPECT_EQ(s->state(), RWDLKSSessionStateConnected);
    EXPECT_EQ(watch->sessions().size(), 1u);
}

TEST_F(LKSSessionMessengerTest, AcceptingBesideAVersion0CurrentSessionLeavesTheNewInvitationUnanswered) {
    // The host speaks the first protocol: its invitations carry no version.
    auto invite = [&](const std::string& id) {
        // The session is built by hand on the host's service, past the host's messenger, because
        // the messenger would stamp a version. The caller must keep the returned pointer, as the
        // session lives only as long as someone holds it.
        auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
        auto s = RWDLKSSession::createAsInitiator(platform, {id});
        s->sendDataAndSendInvitationIfNecessary(message(RWDRelayIncomingCall, id)->data(), nullptr, false);
        drain();
        return s;
    };
    auto first = invite("C1");
    watch->acceptInvitationForIdentifier("C1");
    drain();
    ASSERT_EQ(first->state(), RWDLKSSessionStateConnected);
    auto current = watch->sessionForIdentifier("C1");
    EXPECT_EQ(current->remoteProtocolVersion(), 0);
    auto second = invite("C2");
    // Fetched before the answer, to show afterwards that this very session was left as it was.
    auto waiting = watch->waitingSession();
    ASSERT_TRUE(waiting);
    // The answer goes over the current session, which also takes on C2. The newer invitation gets
    // no reply, unlike with a version 2 peer, so both ends of it stay in the waiting state.
    watch->sendMessageAndAcceptInvitationIfNecessary(message(RWDRelayAnswerCall, "C2"), "C2");
    drain();
    EXPECT_TRUE(current->hasIdentifier("C2"));
    EXPECT_EQ(waiting->state(), RWDLKSSessionStateWaiting);
    EXPECT_EQ(second->state(), RWDLKSSessionStateWaiting);
    // The test made these two sessions itself and closes each according to its state: the first is
    // connected and is ended, the second is still waiting and is cancelled.
    first->endSession();
    second->sendDataAndCancelInvitationIfNecessary({}, nullptr);
    drain();
}

TEST_F(LKSSessionMessengerTest, CancelOrDeclineAndEndByIdentifier) {
    // The receiver declines, stamping its version; the inviter hears the decline with data.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    // The same call cancels or declines depending on the side. The watch received this invitation,
    // so it declines. Further down the host calls the matching method with a message, and as the
    // inviter it cancels.
    watch->cancelOrDeclineInvitationForIdentifier("C1");
    drain();
    ASSERT_EQ(host.recorder->kinds(), std::vector<int>{RWDRelayNoAction});
    EXPECT_EQ(host.recorder->handled[0].message->protocolVersion(), kRWDRelayProtocolVersion);
    EXPECT_TRUE(host->sessions().empty());
    EXPECT_TRUE(watch->sessions().empty());

    // The inviter cancels: no version travels with a cancel.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C2"), "C2", 1, 30);
    drain();
    watch.recorder->handled.clear();
    host->sendMessageAndCancelOrDeclineInvitationIfNecessary(message(RWDRelayCallDisconnected, "C2"), "C2");
    drain();
    ASSERT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayCallDisconnected});
    EXPECT_FALSE(watch.recorder->handled[0].message->hasProtocolVersion());
    ASSERT_TRUE(watch.recorder->handled[0].device);
    EXPECT_EQ(watch.recorder->handled[0].device->uniqueIDOverride(), "HOST-1");

    connect("C3");
    host->endSessionForIdentifier("C3");
    drain();
    EXPECT_TRUE(host->sessions().empty());
    EXPECT_TRUE(watch->sessions().empty());
}

// ---- invitations from other devices --------------------------------------------------------------

TEST_F(LKSSessionMessengerTest, InvitationFromAnotherDeviceIsDeclinedWithReason10OrIgnored) {
    for (bool decline : {true, false}) {
        SCOPED_TRACE(decline ? "told to decline" : "not told to decline");
        // Each pass attaches the tablet afresh and detaches it at the end. Assigning the new
        // Device also replaces the recorder, so nothing recorded in the first pass is left over in
        // the second.
        tab = attach(DeviceRecord{"TAB-1", "Tab", "Tabrel3,1", "acct", false});
        drain();
        connect("C1");
        // Set before the drain that delivers the tablet's invitation, since the host asks its
        // delegate when the invitation arrives.
        host.recorder->declineSecond = decline;
        host.recorder->handled.clear();
        tab.recorder->handled.clear();  // it was invited too, and heard the call was answered
        tab->sendMessageAndStartSessionIfNecessaryToDevice(message(RWDRelayDialCall, "D1"), {"D1"},
                                                           deviceOf(tab, "HOST-1"), 30, nullptr);
        drain();
        // Whether it declines or stays silent, the host passes nothing of this second invitation
        // to its delegate and keeps only the session it had.
        EXPECT_TRUE(host.recorder->handled.empty());
        EXPECT_EQ(host->sessions().size(), 1u);
        auto tabSession = tab->sessionForIdentifier("D1");
        if (decline) {
            ASSERT_EQ(tab.recorder->kinds(), std::vector<int>{RWDRelayDeviceUnavailable});
            EXPECT_EQ(tab.recorder->handled[0].message->disconnectedReason(), 10);
            EXPECT_FALSE(tabSession);
        } else {
            EXPECT_TRUE(tab.recorder->handled.empty()) << "no reply at all";
            ASSERT_TRUE(tabSession);
            EXPECT_EQ(tabSession->state(), RWDLKSSessionStateWaiting);
        }
        // The call has to be over before the next pass, which connects C1 again and needs a host
        // without a current session.
        host->endSessionForIdentifier("C1");
        drain();
        detach(tab);
        drain();
    }
}

TEST_F(LKSSessionMessengerTest, InvitationThatIsIgnoredOrCarriesNoMessageIsLeftUnanswered) {
    auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
    auto bare = RWDLKSSession::createAsInitiator(platform, {"X"});
    // Two separate cases meet in one drain: an invitation with no data at all, and one with a
    // proper message that the delegate wants ignored. In both the inviter hears nothing back and
    // keeps waiting, so neither is a decline.
    bare->sendDataAndSendInvitationIfNecessary({}, nullptr, false);
    watch.recorder->ignore = true;
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    EXPECT_TRUE(watch->sessions().empty());
    EXPECT_TRUE(watch.recorder->handled.empty());
    EXPECT_EQ(bare->state(), RWDLKSSessionStateWaiting);
    EXPECT_EQ(host->sessionForIdentifier("C1")->state(), RWDLKSSessionStateWaiting);
}

TEST_F(LKSSessionMessengerTest, InvitationTakenOnGetsTheDelegatesTimeOutAndNoAudio) {
    // The inviter uses 30 and the recorder's default is 33, so 47 on the session can only have
    // come from the watch's delegate.
    watch.recorder->timeout = 47;
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    auto s = watch->sessionForIdentifier("C1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->session()->invitationTimeOut(), 47);
    EXPECT_FALSE(s->session()->isAudioEnabled());
    EXPECT_FALSE(s->isInitiator());
    // The receiver knows the peer's version before it has answered, because the invitation itself
    // carried it.
    EXPECT_EQ(s->remoteProtocolVersion(), kRWDRelayProtocolVersion);
    // A waiting session is not the current one.
    EXPECT_FALSE(watch->currentSession());
    EXPECT_FALSE(watch->deviceWithActiveSession());
    // Only a current session can offer a socket, and -1 says there is none. The peer can still be
    // found, but through the waiting session.
    EXPECT_EQ(watch->availableSocket(), -1);
    ASSERT_TRUE(watch->deviceWithWaitingSession());
    EXPECT_EQ(watch->deviceWithWaitingSession()->uniqueIDOverride(), "HOST-1");
}

// ---- the end of a session -----------------------------------------------------------------------

TEST_F(LKSSessionMessengerTest, EndReportsWhetherTheSessionHadStartedConnecting) {
    // Declined while waiting: the link never started.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C1"), "C1", 1, 30);
    drain();
    watch->cancelOrDeclineInvitationForIdentifier("C1");
    drain();
    // The flag is false because the decline came before any accept, so the session went from
    // waiting to its end without connecting.
    EXPECT_EQ(host.recorder->connections, (std::vector<Recorder::Connection>{{"ended", {"C1"}, false}}));
    // Ended after it was up.
    connect("C2");
    // Drops the event of the declined C1. Afterwards both sides must report the end of C2 with the
    // flag set, although only the watch ended it.
    host.recorder->connections.clear();
    watch.recorder->connections.clear();
    watch->endSessionForIdentifier("C2");
    drain();
    EXPECT_EQ(watch.recorder->connections, (std::vector<Recorder::Connection>{{"ended", {"C2"}, true}}));
    EXPECT_EQ(host.recorder->connections, (std::vector<Recorder::Connection>{{"ended", {"C2"}, true}}));
}

TEST_F(LKSSessionMessengerTest, EndReasonDecidesTheConnectionEventAndAnUnclassifiedEndKeepsTheSession) {
    // The reason alone picks the callback: 12 gives ended, 23 and 6 give failed, 13 gives no link.
    // The empty kind for 24 means that no callback is expected and that the session stays in the
    // messenger's list.
    struct Case {
        int reason;
        std::string kind;
    } cases[] = {{12, "ended"}, {23, "failed"}, {6, "failed"}, {13, "no link"}, {24, ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reason);
        host.recorder->connections.clear();
        std::string id = "R" + std::to_string(k.reason);
        host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, id), id, 1, 30);
        drain();
        auto s = host->sessionForIdentifier(id);
        ASSERT_TRUE(s);
        // Calls the session's end handler directly with the chosen reason, as if the platform had
        // reported it. The platform session is not touched by this, which is why the invitation
        // still has to be cancelled at the end of the pass.
        s->sessionEnded(*s->session(), k.reason);
        EXPECT_EQ(s->state(), RWDLKSSessionStateEnded);
        if (k.kind.empty()) {
            EXPECT_TRUE(host.recorder->connections.empty());
            EXPECT_EQ(host->sessionForIdentifier(id), s) << "still listed";
            // Starts empty so that a completion that never ran can be told from one that ran with
            // 0. There is no drain before the check, so the completion must run within the call.
            std::optional<int> sent;
            host->sendMessageCustomized(message(RWDRelayHoldCall, id), id, nullptr, true, [&](int e) { sent = e; });
            EXPECT_EQ(sent, 1) << "data for it is dropped";
        } else {
            // The flag is false in each of these cases, because nobody had accepted and the
            // session was still waiting when it ended.
            EXPECT_EQ(host.recorder->connections,
                      (std::vector<Recorder::Connection>{{k.kind, {id}, false}}));
            EXPECT_FALSE(host->sessionForIdentifier(id));
        }
        s->session()->cancelInvitationWithData({});
        drain();
    }
}

// ---- replies and data ---------------------------------------------------------------------------

TEST_F(LKSSessionMessengerTest, RepliesWithoutData) {
    // A cancel without data: answered elsewhere.
    auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
    auto inviter = RWDLKSSession::createAsInitiator(platform, {"C1"});
    inviter->sendDataAndSendInvitationIfNecessary(message(RWDRelayIncomingCall, "C1")->data(), nullptr, false);
    drain();
    watch.recorder->handled.clear();
    inviter->sendDataAndCancelInvitationIfNecessary({}, nullptr);
    drain();
    ASSERT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayCallAnsweredElsewhere});
    // The cancel brought no message, so the watch's messenger made this one up itself, and it
    // names no call.
    EXPECT_FALSE(watch.recorder->handled[0].message->uniqueProxyIdentifier());

    // An accept without data hands nothing on but the link comes up.
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C2"), "C2", 1, 30);
    drain();
    // Goes straight to the session, since the messenger would put a message into the accept.
    watch->sessionForIdentifier("C2")->sendDataAndAcceptInvitationIfNecessary({}, nullptr);
    drain();
    EXPECT_TRUE(host.recorder->handled.empty());
    EXPECT_EQ(host->sessionForIdentifier("C2")->state(), RWDLKSSessionStateConnected);
    // With no data there is no version to record, so the number stays empty. That differs from an
    // older peer whose answer had data but no version, where 0 is read.
    EXPECT_FALSE(host->sessionForIdentifier("C2")->remoteProtocolVersionNumber());

    // A decline without data with no current session merges nothing.
    host->endSessionForIdentifier("C2");
    drain();
    host->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(message(RWDRelayIncomingCall, "C3"), "C3", 1, 30);
    drain();
    watch->sessionForIdentifier("C3")->sendDataAndDeclineInvitationIfNecessary({}, nullptr);
    drain();
    EXPECT_TRUE(host->sessions().empty());
    EXPECT_TRUE(host.recorder->handled.empty());
}

TEST_F(LKSSessionMessengerTest, DataFromAVersion0PeerAddsTheCallsItNames) {
    connect("C1", false);
    auto hostSession = host->sessionForIdentifier("C1");
    ASSERT_EQ(hostSession->remoteProtocolVersion(), 0);
    // The message names D9 but is sent in the session for C1. When it arrives, the host adds D9 to
    // that session, because an older peer puts further calls into the session it already has.
    watch->sendMessageCustomized(message(RWDRelayDialCall, "D9"), std::string("C1"), nullptr, true, nullptr);
    drain();
    EXPECT_TRUE(hostSession->hasIdentifier("D9"));
    // A version-2 peer's session keeps its identifiers.
    EXPECT_EQ(watch->sessionForIdentifier("C1")->remoteProtocolVersion(), 2);
    host->sendMessageCustomized(message(RWDRelayHoldCall, "H9"), std::string("C1"), nullptr, true, nullptr);
    drain();
    // The message itself still arrives, as the next check shows; only its identifier is not added.
    EXPECT_FALSE(watch->sessionForIdentifier("C1")->hasIdentifier("H9"));
    EXPECT_EQ(watch.recorder->kinds().back(), RWDRelayHoldCall);
}

TEST_F(LKSSessionMessengerTest, PlainSendWithoutSessionOrWithACustomizationThatStopsIt) {
    std::vector<int> results;
    // With no session to send through, the completion runs at once with 1, before any drain.
    host->sendMessage(message(RWDRelayHoldCall, "C1"), [&](int e) { results.push_back(e); });
    EXPECT_EQ(results, std::vector<int>{1});
    connect("C1");
    // Starts at -1, so the later check for 2 also proves that the customization ran. It is handed
    // the version of the peer and can stop the message through its last argument.
    int seenVersion = -1;
    host->sendMessageCustomized(
        message(RWDRelayCallDialed, "C1"), std::string("C1"),
        [&](RWDMessagingRelayMessage&, int version, bool* stop) {
            seenVersion = version;
            *stop = true;
        },
        true, [&](int e) { results.push_back(e); });
    drain();
    EXPECT_EQ(seenVersion, 2);
    EXPECT_EQ(results, std::vector<int>{1}) << "a stopped message never completes";
    // The one message here is the invitation from connecting, so the stopped message never reached
    // the watch.
    EXPECT_EQ(watch.recorder->kinds(), std::vector<int>{RWDRelayIncomingCall});
}

TEST_F(LKSSessionMessengerTest, SocketWaitForAnUnknownIdentifierIsDropped) {
    bool called = false;
    host->performBlockOnSocketAvailability([&](bool, int) { called = true; }, "nope");
    // A session answers a wait that gets no socket after 20 seconds. Thirty seconds pass here
    // without an answer, so the messenger kept no wait for an identifier it does not know.
    advance(std::chrono::seconds(30));
    EXPECT_FALSE(called);
}

TEST_F(LKSSessionMessengerTest, DeviceManagerNamesAnAccountOfItsService) {
    auto account = host.manager->account();
    auto accounts = host.manager->service()->accounts();
    // Holds with or without accounts: the manager names one exactly when its service has some, and
    // then it is the first in the list.
    ASSERT_EQ(account.has_value(), !accounts.empty());
    if (account) {
        EXPECT_EQ(account->uniqueID, accounts.front().uniqueID);
    }
}

TEST_F(LKSSessionMessengerTest, DefaultPairedDeviceOutOfReachIsNotThePairedDeviceUnlessTheOverrideNamesIt) {
    int listChanges = 0;
    // The callback writes to a local variable, so the observer has to be removed before the test
    // returns.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDLKSDeviceListChangedNotification, nullptr, [&](const kestros::notify::Notification&) { ++listChanges; });
    ASSERT_TRUE(watch.manager->pairedDevice());
    EXPECT_TRUE(watch.manager->relayCapableDeviceExists());

    fabric->setReachable("HOST-1", false);
    drain();
    EXPECT_EQ(listChanges, 1);
    // Losing reach empties the paired device, while the default paired device is still known. Code
    // that needs a device it can talk to must therefore not use the default one in its place.
    EXPECT_FALSE(watch.manager->pairedDevice());
    ASSERT_TRUE(watch.manager->defaultPairedDevice());
    EXPECT_EQ(watch.manager->defaultPairedDevice()->uniqueIDOverride(), "HOST-1");
    // Its only device is the default paired one and it does not count as paired.
    EXPECT_FALSE(watch.manager->relayCapableDeviceExists());

    fabric->setReachable("HOST-1", true);
    drain();
    EXPECT_EQ(listChanges, 2);
    ASSERT_TRUE(watch.manager->pairedDevice());
    EXPECT_EQ(watch.manager->pairedDevice()->uniqueIDOverride(), "HOST-1");

    // The override names the paired device whether or not it is in reach.
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    kestros::prefs::setAppValue("pairedDeviceUniqueIDOverride", kestros::plist::Value("HOST-1"),
                                DWXBundleIdentifierDialwickFramework);
    RWDResetPairedDeviceUniqueIDOverrideForTests();
    fabric->setReachable("HOST-1", false);
    drain();
    EXPECT_EQ(listChanges, 3);
    ASSERT_TRUE(watch.manager->pairedDevice());
    EXPECT_TRUE(watch.manager->relayCapableDeviceExists());
    kestros::prefs::setAppValue("pairedDeviceUniqueIDOverride", kestros::plist::Value(""),
                                DWXBundleIdentifierDialwickFramework);
    RWDResetPairedDeviceUniqueIDOverrideForTests();
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- the session itself -------------------------------------------------------------------------

class LKSSessionTest : public LKSSessionMessengerTest {
protected:
    // Builds a session on the host's service without going through the host's messenger, so a test
    // can force its state and hold the only reference to it. The receiver form gets version 0
    // explicitly at creation; the initiator form starts with none.
    RWDLKSSessionPtr make(bool initiator) {
        auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
        return initiator ? RWDLKSSession::createAsInitiator(platform, {"S"})
                         : RWDLKSSession::createAsReceiver(platform, {"S"}, std::nullopt, 0);
    }
};

TEST_F(LKSSessionTest, ReceiverProtocolVersionIsKeptOnceAndOnlyByTheInitiator) {
    auto initiator = make(true);
    EXPECT_FALSE(initiator->remoteProtocolVersionNumber());
    // The first value wins: after 2 the later 5 is ignored. A receiver got its version when it was
    // created, so for it the setter changes nothing and 0 stays.
    initiator->setReceiverProtocolVersion(2);
    initiator->setReceiverProtocolVersion(5);
    EXPECT_EQ(initiator->remoteProtocolVersion(), 2);
    auto receiver = make(false);
    ASSERT_TRUE(receiver->remoteProtocolVersionNumber()) << "version 0 is recorded";
    receiver->setReceiverProtocolVersion(2);
    EXPECT_EQ(receiver->remoteProtocolVersion(), 0);
}

TEST_F(LKSSessionTest, SendingDependsOnTheState) {
    // Data is held back only before the link is up and only if the caller agrees to wait. While
    // waiting, the same data without that consent completes with 0 at once, and from Ending on it
    // is dropped with 1 either way.
    struct Case {
        int state;
        bool wait;
        std::optional<int> completion;  // none: held back
    } cases[] = {
        {RWDLKSSessionStateWaiting, true, std::nullopt},   {RWDLKSSessionStateWaiting, false, 0},
        {RWDLKSSessionStateAccepting, true, std::nullopt}, {RWDLKSSessionStateConnected, true, 0},
        {RWDLKSSessionStateEnding, true, 1},               {RWDLKSSessionStateEnded, false, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.state << (k.wait ? " waiting" : ""));
        auto s = make(true);
        s->setState(k.state);
        std::optional<int> got;
        s->sendData({1, 2}, k.wait, [&](int e) { got = e; });
        EXPECT_EQ(got, k.completion);
        // This is the last reference, so the session is destroyed here. Held-back data is not
        // forgotten: its completion runs with 1 during destruction, so whatever it captures must
        // outlive the session.
        s.reset();
        if (!k.completion) {
            EXPECT_EQ(got, 1) << "held-back data dies with the session";
        }
    }
}

TEST_F(LKSSessionTest, InvitationOperationsOutsideWaitingSendTheDataInstead) {
    auto s = make(true);
    s->setState(RWDLKSSessionStateAccepting);
    // The list grows step by step: the refused invitation adds a 1, the held-back accept adds
    // nothing yet, and the empty cancel never calls back. The decline after the end adds the
    // second 1. Moving to Ended does not release the held data; only destroying the session does,
    // and that adds the third 1.
    std::vector<int> got;
    auto note = [&](int e) { got.push_back(e); };
    s->sendDataAndSendInvitationIfNecessary({1}, note, false);  // not sent: 1
    s->sendDataAndAcceptInvitationIfNecessary({1}, note);       // held back for the link
    s->sendDataAndCancelInvitationIfNecessary({}, note);        // nothing to hold: dropped silently
    EXPECT_EQ(s->state(), RWDLKSSessionStateAccepting);
    s->setState(RWDLKSSessionStateEnded);
    s->sendDataAndDeclineInvitationIfNecessary({1}, note);  // dropped: 1
    EXPECT_EQ(got, (std::vector<int>{1, 1}));
    s.reset();
    EXPECT_EQ(got, (std::vector<int>{1, 1, 1}));
}

TEST_F(LKSSessionTest, PeerRepliesDoNotMoveTheState) {
    auto s = make(true);
    std::vector<int> states;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDLKSSessionStateChangedNotification, s.get(),
        [&](const kestros::notify::Notification& n) { states.push_back(int(n.userInfo.getInt("state").value_or(0))); });
    // Sending the invitation must not post a state change either, since the list at the end holds
    // nothing but Ended.
    s->sendDataAndSendInvitationIfNecessary(message(RWDRelayIncomingCall, "S")->data(), nullptr, false);
    drain();
    auto watchSession = watch->sessionForIdentifier("S");
    ASSERT_TRUE(watchSession);
    watchSession->sendDataAndDeclineInvitationIfNecessary(message(RWDRelayNoAction, "S")->data(), nullptr);
    // The side that declines moves to Ending at once, before the drain. The inviter skips that
    // state and goes from waiting directly to Ended.
    EXPECT_EQ(watchSession->state(), RWDLKSSessionStateEnding);
    drain();
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(states, std::vector<int>{RWDLKSSessionStateEnded}) << "no Ending on the peer's decline";
}

TEST_F(LKSSessionTest, SocketWaitsAnsweredOnceInEveryState) {
    // Waiting or ended: after 20 s, NO and -1.
    for (int state : {int(RWDLKSSessionStateWaiting), int(RWDLKSSessionStateEnded)}) {
        SCOPED_TRACE(state);
        auto s = make(true);
        s->setState(state);
        std::vector<std::pair<bool, int>> got;
        s->performBlockOnSocketAvailability([&](bool ok, int fd) { got.emplace_back(ok, fd); });
        // Nineteen seconds is just short of the 20 second limit, so nothing may have been
        // answered. Two more make 21, and exactly one negative answer must be there.
        advance(std::chrono::seconds(19));
        EXPECT_TRUE(got.empty());
        advance(std::chrono::seconds(2));
        EXPECT_EQ(got, (std::vector<std::pair<bool, int>>{{false, -1}}));
    }
    // Connected: at once, with the socket.
    connect("C1");
    auto s = host->sessionForIdentifier("C1");
    std::vector<std::pair<bool, int>> got;
    s->performBlockOnSocketAvailability([&](bool ok, int fd) { got.emplace_back(ok, fd); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].first);
    EXPECT_EQ(got[0].second, s->socket());
    // Goes past the 20 second limit once more, to show that a wait answered at once is not
    // answered again by the timeout.
    advance(std::chrono::seconds(21));
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(LKSSessionTest, TeardownAnswersSocketWaitsBeforeHeldBackData) {
    std::vector<std::string> order;
    {
        // The inner scope destroys the session with one held-back message and one open socket
        // wait. The data was queued first but is answered last, so the order comes from the
        // teardown and not from the queueing.
        auto s = make(true);
        s->sendData({1}, true, [&](int e) { order.push_back("data " + std::to_string(e)); });
        s->performBlockOnSocketAvailability([&](bool ok, int) { order.push_back(ok ? "socket" : "no socket"); });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"no socket", "data 1"}));
}

TEST_F(LKSSessionTest, SessionLetGoOfBeforeItsEndReleasesItsTransaction) {
    auto manager = RWDTransactionManager::sharedInstance();
    size_t before = manager->transactionCount();
    // Kept as a bare address, because it is still used after the session is gone. It serves only
    // as a key for the lookup and is never dereferenced.
    const void* address = nullptr;
    {
        auto s = make(true);
        address = s.get();
        EXPECT_TRUE(manager->holdsTransactionForObject(address));
        // Even with its invitation already sent, and with no end ever reported, the session must
        // give its transaction back when it is destroyed.
        s->sendDataAndSendInvitationIfNecessary({1}, nullptr, false);
    }
    EXPECT_FALSE(manager->holdsTransactionForObject(address));
    EXPECT_EQ(manager->transactionCount(), before);
    RWDTransactionManager::resetForTests();
}

TEST_F(LKSSessionTest, MergeMovesIdentifiersAndSocketWaits) {
    auto a = make(true), b = make(true);
    a->addIdentifiers({"A1"});
    b->addIdentifiers({"B1", "B2"});
    bool socket = false;
    b->performBlockOnSocketAvailability([&](bool ok, int) { socket = ok; });
    // Merging moves things instead of copying them. The other session is left with no identifiers
    // and no waits, so a wait cannot be answered by both sessions.
    a->mergeSession(*b);
    EXPECT_TRUE(a->hasIdentifier("B2"));
    EXPECT_TRUE(b->allIdentifiers().empty());
    EXPECT_EQ(b->blocksPendingSocketAvailabilityCount(), 0u);
    EXPECT_EQ(a->blocksPendingSocketAvailabilityCount(), 1u);
    // Answers the moved wait by hand, without a connection, and shows that the callback itself
    // came along and not just the count.
    a->runBlocksPendingSocketAvailability(true);
    EXPECT_TRUE(socket);
}

TEST_F(LKSSessionTest, EndSessionOnAnEndedSessionStillEndsThePlatformSession) {
    connect("C1");
    auto s = host->sessionForIdentifier("C1");
    // Forces only this session's own state; the platform session below it is still connected.
    // Ending it must not stop early at the state it finds, or the link would stay open and the
    // watch would keep its session.
    s->setState(RWDLKSSessionStateEnded);
    s->endSession();
    EXPECT_EQ(s->state(), RWDLKSSessionStateEnded);
    EXPECT_EQ(s->session()->state(), kestros::lks::SessionState::Ended);
    drain();
    EXPECT_TRUE(watch->sessions().empty());
}

}  // namespace
