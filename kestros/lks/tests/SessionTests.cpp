// Sessions between two devices of an in-process fabric: invitation and accept with the socket,
// decline, cancel, ordered messages, end, and envelopes from a device the session was not made
// with.

#include <gtest/gtest.h>

#include "kestros/lks/Fabric.h"
#include "kestros/lks/Session.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::lks;
using Bytes = kestros::plist::Bytes;

// Recorder that serves both as session delegate and as invite handler. Each callback appends one
// short string, so a test checks which events came, in which order and with which data, by
// comparing a whole log.
struct Events : SessionDelegate, SessionInviteHandler {
    std::vector<std::string> log;
    SessionPtr invited;
    void sessionStarted(Session&) override { log.push_back("started"); }
    // The number stays in the log because it tells the endings apart. The tests below expect 0 on
    // the side that called endSession, 2 on its peer, 4 for a time-out, 5 for a decline or a
    // failed send, and 7 when another device answered first.
    void sessionEnded(Session&, int reason) override { log.push_back("ended " + std::to_string(reason)); }
    void sessionReceivedSessionMessage(Session&, const std::string&, const Bytes& d) override {
        log.push_back("message " + std::string(d.begin(), d.end()));
    }
    void sessionReceivedInvitationAccept(Session&, const std::string&, const Bytes& d) override {
        log.push_back("accept " + std::string(d.begin(), d.end()));
    }
    void sessionReceivedInvitationDecline(Session&, const std::string&, const Bytes&) override { log.push_back("decline"); }
    void sessionReceivedInvitationCancel(Session&, const std::string&, const Bytes&) override { log.push_back("cancel"); }
    void inviteReceivedForSession(const SessionPtr& s, const std::string& from, const Bytes& d) override {
        invited = s;
        log.push_back("invite from " + from + " " + std::string(d.begin(), d.end()));
    }
};

class SessionTest : public kestros::testing::DeviceTest {
protected:
    // The fabric has to exist before the endpoints attach to it, and the services are built on the
    // endpoints. Only B gets an invite handler here, so A is the inviting side. The final drain
    // lets the work queued by all this finish before a test body starts.
    void SetUp() override {
        DeviceTest::SetUp();
        fabric = Fabric::create();
        a = *Endpoint::attach(DeviceRecord{"A", "A", "Phone14,2", "acct", true}, fabric);
        b = *Endpoint::attach(DeviceRecord{"B", "B", "Watch6,1", "acct", true}, fabric);
        sa = Service::create("svc", a);
        sb = Service::create("svc", b);
        Session::registerInviteHandler(sb, bEvents, kestros::dispatch::Queue::main());
        drain();
    }
    void TearDown() override {
        a->detach();
        b->detach();
        drain();
        DeviceTest::TearDown();
    }
    Bytes text(const char* t) { return Bytes(t, t + strlen(t)); }
    std::shared_ptr<Fabric> fabric;
    EndpointPtr a, b;
    ServicePtr sa, sb;
    // GoogleTest builds a new fixture for each test, so the logs start empty there; tests that
    // loop over cases clear them by hand.
    std::shared_ptr<Events> aEvents = std::make_shared<Events>(), bEvents = std::make_shared<Events>();
};

TEST_F(SessionTest, InviteAcceptMessagesAndEnd) {
    auto s = Session::create(sa, "device:B");
    s->setDelegate(aEvents, kestros::dispatch::Queue::main());
    EXPECT_EQ(s->socket(), -1);
    ASSERT_TRUE(s->sendInvitationWithData(text("hi")));
    drain();
    ASSERT_TRUE(bEvents->invited);
    EXPECT_EQ(bEvents->log, std::vector<std::string>{"invite from device:A hi"});
    // B's delegate can be set only once the invitation has produced the session, and it has to be
    // in place before the accept, or "started" would go unrecorded.
    bEvents->invited->setDelegate(bEvents, kestros::dispatch::Queue::main());
    EXPECT_FALSE(bEvents->invited->sendSessionMessage(text("early"))) << "nothing goes before the link";
    ASSERT_TRUE(bEvents->invited->acceptInvitationWithData(text("yes")));
    drain();
    EXPECT_EQ(s->state(), SessionState::Connected);
    EXPECT_GE(s->socket(), 0);
    EXPECT_GE(bEvents->invited->socket(), 0);
    ASSERT_TRUE(s->sendSessionMessage(text("1")));
    ASSERT_TRUE(s->sendSessionMessage(text("2")));
    drain();
    s->endSession();
    drain();
    // The refused early message shows up in neither log, and B gets "1" before "2", as they were
    // sent.
    EXPECT_EQ(aEvents->log, (std::vector<std::string>{"accept yes", "started", "ended 0"}));
    EXPECT_EQ(bEvents->log, (std::vector<std::string>{"invite from device:A hi", "started", "message 1", "message 2",
                                                     "ended 2"}));
    EXPECT_EQ(s->socket(), -1);
}

TEST_F(SessionTest, DeclineAndCancelEndBothSides) {
    auto s = Session::create(sa, "device:B");
    s->setDelegate(aEvents, kestros::dispatch::Queue::main());
    s->sendInvitationWithData({});
    drain();
    ASSERT_TRUE(bEvents->invited);
    bEvents->invited->declineInvitationWithData({});
    drain();
    EXPECT_EQ(s->state(), SessionState::Ended);
    EXPECT_EQ(aEvents->log, (std::vector<std::string>{"decline", "ended 5"}));

    // This second session has no delegate, so nothing is added to aEvents for it; the state on B's
    // side is what gets checked. Its invitation replaces the declined one in bEvents->invited.
    auto t = Session::create(sa, "device:B");
    t->sendInvitationWithData({});
    drain();
    auto invited = bEvents->invited;
    invited->setDelegate(bEvents, kestros::dispatch::Queue::main());
    t->cancelInvitationWithData({});
    drain();
    EXPECT_EQ(invited->state(), SessionState::Ended);
    EXPECT_FALSE(invited->acceptInvitationWithData({}));
}

TEST_F(SessionTest, EnvelopesFromAnotherDeviceAreIgnored) {
    auto c = *Endpoint::attach(DeviceRecord{"C", "C", "Tabrel3,1", "acct", false}, fabric);
    auto sc = Service::create("svc", c);
    auto s = Session::create(sa, "device:B");
    s->setDelegate(aEvents, kestros::dispatch::Queue::main());
    s->sendInvitationWithData({});
    drain();
    // C claims to accept A's invitation to B.
    std::string id;
    // The envelope carries the real session identifier and the accept type on the same service, so
    // the sending device is the only thing wrong with it. If the sender were not compared with the
    // invited device, s would leave Waiting.
    sc->sendProtobuf(Protobuf(encodeSessionEnvelope(s->identifier(), {}), kSessionAccept, false), {"device:A"}, 300,
                     {}, &id, nullptr);
    drain();
    EXPECT_EQ(s->state(), SessionState::Waiting);
    EXPECT_TRUE(aEvents->log.empty());
    c->detach();
}

TEST_F(SessionTest, InvitationThatCannotBeSentIsDeclinedOnlyWhenAsked) {
    // No endpoint is attached as NOBODY, so the send fails both times. With the flag the session
    // ends with reason 5 and no "decline" entry; without it the session stays in Waiting and the
    // log stays empty.
    for (bool declineOnError : {true, false}) {
        SCOPED_TRACE(declineOnError);
        aEvents->log.clear();
        auto s = Session::create(sa, "device:NOBODY");
        s->setDelegate(aEvents, kestros::dispatch::Queue::main());
        EXPECT_FALSE(s->sendInvitationWithData(text("hi"), declineOnError));
        drain();
        EXPECT_EQ(s->state(), declineOnError ? SessionState::Ended : SessionState::Waiting);
        EXPECT_EQ(aEvents->log, declineOnError ? std::vector<std::string>{"ended 5"} : std::vector<std::string>{});
        s->endSession();
        drain();
    }
}

TEST_F(SessionTest, InvitationToSeveralDevicesBelongsToTheFirstThatAccepts) {
    auto c = *Endpoint::attach(DeviceRecord{"C", "C", "Tabrel3,1", "acct", false}, fabric);
    auto sc = Service::create("svc", c);
    auto cEvents = std::make_shared<Events>();
    Session::registerInviteHandler(sc, cEvents, kestros::dispatch::Queue::main());
    struct Case {
        const char* name;
        bool bAccepts;
        // Expected log of the inviter. "accept " ends in a space because the accept carries no
        // data, and two declines leave a single "decline" entry.
        std::vector<std::string> aLog;
    } cases[] = {
        {"B accepts, C is told the invitation was answered", true, {"accept ", "started"}},
        {"both decline", false, {"decline", "ended 5"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        aEvents->log.clear();
        cEvents->log.clear();
        auto s = Session::create(sa, std::set<std::string>{"device:B", "device:C"});
        s->setDelegate(aEvents, kestros::dispatch::Queue::main());
        // With several devices invited there is no single destination yet; the first accept
        // settles it on "device:B" below.
        EXPECT_EQ(s->destination(), "");
        ASSERT_TRUE(s->sendInvitationWithData(text("ring")));
        drain();
        ASSERT_TRUE(bEvents->invited && cEvents->invited);
        auto atB = bEvents->invited, atC = cEvents->invited;
        atB->setDelegate(bEvents, kestros::dispatch::Queue::main());
        atC->setDelegate(cEvents, kestros::dispatch::Queue::main());
        if (k.bAccepts) {
            atB->acceptInvitationWithData({});
            drain();
            EXPECT_EQ(s->destination(), "device:B");
            EXPECT_EQ(atC->state(), SessionState::Ended);
            EXPECT_EQ(cEvents->log.back(), "ended 7");
            // C can no longer take over the session.
            atC->acceptInvitationWithData({});
            drain();
        } else {
            atB->declineInvitationWithData({});
            drain();
            EXPECT_EQ(s->state(), SessionState::Waiting) << "C may still answer";
            atC->declineInvitationWithData({});
            drain();
        }
        // In the accepting case this also proves that C's late accept changed nothing: a second
        // "accept " entry would break the match.
        EXPECT_EQ(aEvents->log, k.aLog);
        s->endSession();
        drain();
    }
    c->detach();
}

}  // namespace

namespace {

// An unanswered invitation ends when its time-out runs out, on both sides: the inviter withdraws
// it, the invited side ends on its own time-out too; an answer in time or no time-out keeps it.
TEST_F(SessionTest, UnansweredInvitationsTimeOut) {
    using namespace std::chrono_literals;
    // Time-outs are in seconds, 0 meaning none; the two strings are the first entry expected in
    // each log, "" for an empty one. Each pass runs to 4 + 60 = 64 seconds. With 100 and 5, B's 5
    // have run out by then and A's 100 have not, so only B logs an end.
    struct Case { const char* name; double inviterTimeOut; double invitedTimeOut; bool answer; const char* inviter; const char* invited; };
    const Case cases[] = {
        {"inviter's time-out", 10, 0, false, "ended 4", "cancel"},
        {"invited side's shorter time-out", 100, 5, false, "", "ended 4"},
        {"answered in time", 10, 10, true, "accept ", "started"},
        {"no time-out", 0, 0, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        aEvents->log.clear();
        bEvents->log.clear();
        // Without the reset, the pointer from the previous pass would satisfy the check for a new
        // invitation.
        bEvents->invited.reset();
        auto s = Session::create(sa, "device:B");
        s->setDelegate(aEvents, kestros::dispatch::Queue::main());
        s->setInvitationTimeOut(c.inviterTimeOut);
        ASSERT_TRUE(s->sendInvitationWithData({}));
        drain();
        ASSERT_TRUE(bEvents->invited);
        auto invited = bEvents->invited;
        invited->setDelegate(bEvents, kestros::dispatch::Queue::main());
        invited->setInvitationTimeOut(c.invitedTimeOut);
        // Drops the invite entry, so the first entry left is what followed the invitation.
        bEvents->log.clear();
        // Four seconds lie below the shortest time-out in the table, 5, and the answer in the
        // third case falls well within its 10.
        advance(4s);
        EXPECT_TRUE(aEvents->log.empty()) << "nothing before the time-out";
        if (c.answer) invited->acceptInvitationWithData({});
        advance(60s);
        std::string inviterFirst = aEvents->log.empty() ? "" : aEvents->log.front();
        // Despite the name this is the first entry, as for the inviter: "started" is compared, not
        // anything after it.
        std::string invitedLast = bEvents->log.empty() ? "" : bEvents->log.front();
        EXPECT_EQ(inviterFirst, c.inviter);
        EXPECT_EQ(invitedLast, c.invited);
        if (std::string(c.invited) == "cancel") {
            EXPECT_EQ(invited->state(), SessionState::Ended);
        }
        // True only for the case without time-outs: the invited side's shorter time-out also
        // leaves A's log empty but expects "ended 4" at B.
        if (!c.answer && std::string(c.inviter).empty() && std::string(c.invited).empty()) {
            EXPECT_EQ(s->state(), SessionState::Waiting);
            EXPECT_EQ(invited->state(), SessionState::Invited);
        }
        s->endSession();
        invited->endSession();
        drain();
    }
}

}  // namespace
