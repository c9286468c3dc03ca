// Calls over an identity-services session between two devices of an in-process fabric: status
// from the session, dial/answer/decline/end, conversation data and its failure on an ended
// session, and the incoming-call filter in front of session invitations.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/lks/Fabric.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"

namespace {

using kestros::lks::DeviceRecord;
using Bytes = kestros::plist::Bytes;

struct Announcer : RWDCallDelegate {
    int changes = 0;
    void propertiesChangedForCall(const std::shared_ptr<RWDCall>&) override { ++changes; }
};

class LKSCallTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        fabric = kestros::lks::Fabric::create();
        aEnd = *kestros::lks::Endpoint::attach(DeviceRecord{"A-1", "A", "Phone14,2", "acct", true}, fabric);
        bEnd = *kestros::lks::Endpoint::attach(DeviceRecord{"B-1", "B", "Tabrel3,1", "acct", false}, fabric);
        a = RWDLKSCallCenter::create(kestros::lks::Service::create(kRWDLKSCallServiceName, aEnd), nullptr);
        b = RWDLKSCallCenter::create(kestros::lks::Service::create(kRWDLKSCallServiceName, bEnd),
                                     [this](const RWDLKSCallPtr& c) {
                                         c->setDelegate(announcer);
                                         incoming.push_back(c);
                                     });
        b->setConversationDataHandler([this](RWDLKSCall&, const Bytes& d, const std::string& bundle) {
            received.emplace_back(std::string(d.begin(), d.end()), bundle);
        });
        drain();
    }
    void TearDown() override {
        outgoing.reset();
        incoming.clear();
        a.reset();
        b.reset();
        aEnd->detach();
        bEnd->detach();
        drain();
        DeviceTest::TearDown();
    }
    RWDLKSCallPtr dial() {
        outgoing = RWDLKSCall::withUniqueProxyIdentifier("LKS-1");
        outgoing->setLKSCallDelegate(a);
        outgoing->setDelegate(announcer);
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "LKS-1";
        r.service = kRWDLKSCallService;
        r.destinationID = "B-1";
        outgoing->dialWithRequest(r);
        drain();
        return outgoing;
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr aEnd, bEnd;
    std::shared_ptr<RWDLKSCallCenter> a, b;
    std::shared_ptr<Announcer> announcer = std::make_shared<Announcer>();
    RWDLKSCallPtr outgoing;
    std::vector<RWDLKSCallPtr> incoming;
    std::vector<std::pair<std::string, std::string>> received;
};

TEST_F(LKSCallTest, StatusFollowsTheSessionThroughAnsweringAndEnding) {
    EXPECT_EQ(RWDLKSCall::withUniqueProxyIdentifier("none")->status(), DWXCallStatusIdle);
    auto call = dial();
    EXPECT_EQ(call->status(), DWXCallStatusSending);
    EXPECT_EQ(call->service(), 4);
    ASSERT_EQ(incoming.size(), 1u);
    auto in = incoming[0];
    EXPECT_EQ(in->status(), DWXCallStatusRinging);
    EXPECT_FALSE(in->isOutgoing());
    EXPECT_EQ(in->destinationID(), "A-1");
    in->answerWithSourceIdentifier("");
    EXPECT_EQ(in->status(), DWXCallStatusRinging) << "accepting: still ringing until the link is up";
    drain();
    EXPECT_EQ(in->status(), DWXCallStatusActive);
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_GT(announcer->changes, 0);

    // Conversation data goes to the other side's app.
    bool ok = false;
    call->sendConversationData(Bytes{'h', 'i'}, "com.quillon.app", [&](bool s, std::optional<kestros::Error>) { ok = s; });
    drain();
    EXPECT_TRUE(ok);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_pair(std::string("hi"), std::string("com.quillon.app")));

    call->disconnectWithReason(0);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(in->status(), DWXCallStatusDisconnected);

    // On an ended session the data fails with the call error.
    std::optional<kestros::Error> error;
    call->sendConversationData(Bytes{'x'}, "com.quillon.app", [&](bool s, std::optional<kestros::Error> e) {
        ok = s;
        error = e;
    });
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kRWDCallErrorDomain);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->stringInfo("NSLocalizedFailureReason"), "Message sendData returned messagingError=1");
}

TEST_F(LKSCallTest, SessionEventsMoveTheStatusAndUnknownDataIsIgnored) {
    auto call = dial();
    ASSERT_EQ(incoming.size(), 1u);
    auto in = incoming[0];
    in->answerWithSourceIdentifier("");
    drain();
    // Data of a kind other than conversation data reaches no app.
    RWDMessagingLKSMessage other(RWDMessagingLKSMessageTypeIncomingCall);
    call->session()->sendData(other.data(), true, nullptr);
    drain();
    EXPECT_TRUE(received.empty());
    // The peer's end is announced, so the status follows it.
    int before = announcer->changes;
    call->disconnectWithReason(0);
    drain();
    EXPECT_GT(announcer->changes, before + 1) << "the local disconnect and the session's end";
    EXPECT_EQ(in->status(), DWXCallStatusDisconnected);
    // A second disconnect of a disconnected call does nothing.
    before = announcer->changes;
    call->disconnectWithReason(0);
    EXPECT_EQ(announcer->changes, before);
}

TEST_F(LKSCallTest, DialedSessionCarriesNoIdentifiersAndWaitsFortyForTheInvitation) {
    auto call = dial();
    ASSERT_TRUE(call->session());
    EXPECT_TRUE(call->session()->isInitiator());
    EXPECT_TRUE(call->session()->allIdentifiers().empty());
    EXPECT_EQ(call->session()->session()->invitationTimeOut(), 40);
}

TEST_F(LKSCallTest, DecliningARingingCallEndsBothSides) {
    auto call = dial();
    ASSERT_EQ(incoming.size(), 1u);
    incoming[0]->disconnectWithReason(0);
    EXPECT_EQ(incoming[0]->status(), DWXCallStatusDisconnecting);
    drain();
    EXPECT_EQ(incoming[0]->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_TRUE(logs().contains("receivedInvitationDeclineWithData (null)"));
}

TEST_F(LKSCallTest, HangingUpAnAnsweredCallBeforeTheLinkIsUpEndsBothSides) {
    auto call = dial();
    ASSERT_EQ(incoming.size(), 1u);
    auto in = incoming[0];
    in->answerWithSourceIdentifier("");
    EXPECT_EQ(in->status(), DWXCallStatusRinging);
    in->disconnectWithReason(0);
    EXPECT_EQ(in->status(), DWXCallStatusDisconnecting);
    drain();
    EXPECT_EQ(in->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
}

TEST_F(LKSCallTest, FailedDialReasonsReportDisconnectedAtOnce) {
    auto call = dial();
    call->setDisconnectedReason(DWXCallDisconnectedReasonCallFailed);
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
}

TEST_F(LKSCallTest, BlockedCallersNeverRing) {
    kestros::prefs::setValue("BlockedCallers",
                             kestros::plist::Value::array({kestros::plist::Value("A-1"), kestros::plist::Value("a-1")}),
                             kIncomingCallFilterDomain, "mobile", kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kIncomingCallFilterDomain, "mobile", kestros::prefs::kAnyHost);
    auto call = dial();
    EXPECT_TRUE(incoming.empty());
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected) << "the filter declined the invitation";
}

}  // namespace
