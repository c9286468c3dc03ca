#include <gtest/gtest.h>

#include "kestros/kx/Epdg.h"
#include "kestros/kx/KX.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::kx;

namespace {

struct Seen {
    uint32_t child;
    uint32_t type;
    plist::Value data;
};

class KXTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        resetForTests();
        queue_ = dispatch::Queue::createSerial("kx.test");
    }
    void TearDown() override {
        if (session_) KXIPSecIKEInvalidateSession(session_);
        session_.reset();
        vif_.reset();
        resetForTests();
        DeviceTest::TearDown();
    }
    void start(plist::Value ike = plist::Value::dictionary({{"RemoteAddress", "192.0.2.1"},
                                                            {"LocalIdentifier", "0310150123456789@nai.epc"},
                                                            {"OutgoingInterface", "en0"}})) {
        vif_ = KXVirtualInterfaceCreate(2, 0, 0);
        ASSERT_TRUE(vif_);
        session_ = KXIPSecIKECreateSessionWithInterface("test", ike, plist::Value::dictionary({}), vif_,
                                                        [this](const KXIPSecIKESessionRef&, uint32_t child,
                                                               uint32_t type, const plist::Value& data) {
                                                            seen_.push_back({child, type, data});
                                                        });
        ASSERT_TRUE(session_);
        ASSERT_TRUE(KXIPSecIKESetDispatchQueue(session_, queue_));
        childId_ = KXIPSecIKEStartConnection(session_);
        ASSERT_NE(childId_, 0u);
    }

    dispatch::QueuePtr queue_;
    KXVirtualInterfaceRef vif_;
    KXIPSecIKESessionRef session_;
    uint32_t childId_ = 0;
    std::vector<Seen> seen_;
};

TEST_F(KXTest, ConnectDeliversChildUpSaUpAttributesThenSelectorsInOrder) {
    start();
    EXPECT_TRUE(seen_.empty()) << "notifications come on the session's queue, not inside the call";
    drain();
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_EQ(seen_[0].child, childId_);
    EXPECT_EQ(seen_[0].type, 0x1103u);
    EXPECT_EQ(seen_[1].child, 0u);
    EXPECT_EQ(seen_[1].type, 0x1103u);
    EXPECT_EQ(seen_[2].type & 0xFF00u, 0x1200u);
    ASSERT_TRUE(seen_[2].data.isArray());
    EXPECT_EQ(seen_[2].data[0].getString("Name"), "AssignedIPv4Address");
    EXPECT_EQ(seen_[3].child, childId_);
    EXPECT_TRUE(seen_[3].data.contains("TrafficSelectorsLocal"));
    EXPECT_EQ(Epdg::shared().connectedSessions(), 1u);
}

TEST_F(KXTest, RejectCarriesTheScriptedReason) {
    EpdgScript script;
    script.outcome = EpdgScript::Outcome::Reject;
    script.rejectReason = 2014;
    Epdg::shared().setScript(script);
    start();
    drain();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, 0x1101u);
    EXPECT_EQ(seen_[0].data.getInt("ReasonCode"), 2014);
}

TEST_F(KXTest, InvalidatedSessionHearsNothingMore) {
    start();
    KXIPSecIKEInvalidateSession(session_);
    drain();
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(Epdg::shared().drop(2001), 0u);
}

TEST_F(KXTest, DropAndServiceGoneReachConnectedSessions) {
    start();
    drain();
    seen_.clear();
    EXPECT_EQ(Epdg::shared().drop(2001), 1u);
    drain();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].type, 0x1101u);
    EXPECT_EQ(seen_[0].data.getInt("ReasonCode"), 2001);
}

TEST_F(KXTest, MobikeAndDeadPeerDetectionFollowTheScript) {
    EpdgScript script;
    script.mobikeSucceeds = false;
    script.mobikeReason = 24;
    script.dpdAnswers = false;
    Epdg::shared().setScript(script);
    start();
    drain();
    std::optional<bool> moved;
    int64_t reason = 0;
    KXIPSecIKEStartMOBIKE(session_, "pdp_ip0", 0, 4, 2500, 0, queue_, [&](bool ok, const plist::Value& info) {
        moved = ok;
        reason = info.getInt("ReasonCode").value_or(0);
    });
    std::optional<int32_t> dpd;
    KXIPSecIKESendDeadPeerDetectionPacket(session_, 4, 5000, 0, queue_, [&](int32_t r) { dpd = r; });
    drain();
    EXPECT_EQ(moved, false);
    EXPECT_EQ(reason, 24);
    EXPECT_EQ(dpd, 2001);
}

TEST_F(KXTest, StateShowsAppliedPoliciesAddressesAndMaskedIdentity) {
    start();
    drain();
    ASSERT_TRUE(KXVirtualInterfaceAddAddress(vif_, "10.64.0.2", "255.255.255.255"));
    ASSERT_TRUE(KXVirtualInterfaceSetDNSServers(vif_, {"10.64.0.53"}));
    auto policy = KXPolicyCreateSession("KXIPSecIKE Child");
    ASSERT_TRUE(KXPolicyAdd(policy, 100, plist::Value::array({plist::Value::dictionary({{"ConditionType", "BoundInterface"}})}),
                            plist::Value::dictionary({{"Result", "IPTunnel"}})));
    EXPECT_EQ(copyState()["Policies"].size(), 0u) << "added but not applied";
    ASSERT_TRUE(KXPolicyApply(policy));
    plist::Value state = copyState();
    EXPECT_EQ(state["Policies"].size(), 1u);
    EXPECT_EQ(state["Interfaces"][0]["Addresses"][0].getString("Address"), "10.64.0.2");
    EXPECT_EQ(state["Sessions"][0]["IKE"].getString("LocalIdentifier"), "<masked>");
    // The running device's file holds the same, never the identity.
    auto file = root::readFile(root::path(stateFilePath()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find("0310150123456789"), std::string::npos);
    EXPECT_NE(file->find("10.64.0.2"), std::string::npos);
    policy.reset();
    EXPECT_EQ(copyState()["Policies"].size(), 0u) << "a released session's policies are gone";
}

TEST_F(KXTest, FailNextMakesOneCallFail) {
    failNext("AddAddress");
    auto vif = KXVirtualInterfaceCreate(2, 0, 0);
    EXPECT_FALSE(KXVirtualInterfaceAddAddress(vif, "10.0.0.1", "255.0.0.0"));
    EXPECT_TRUE(KXVirtualInterfaceAddAddress(vif, "10.0.0.1", "255.0.0.0"));
    EXPECT_FALSE(KXVirtualInterfaceCreate(1, 0, 0)) << "only IPsec interfaces";
}

TEST_F(KXTest, ScriptFileOnTheDeviceIsUsedAndBadOnesAreRefused) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"Outcome":"reject","RejectReason":2014})", true},
        {R"({"Outcome":"maybe"})", false},
        {R"({"DNS":["not an address"]})", false},
        {R"({"DelayMs":-1})", false},
        {R"({"TrafficSelectorsLocal":[1]})", false},
        {"[", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parseScript(c.text).ok(), c.ok) << c.text;
    ASSERT_TRUE(root::createDirectories(root::path("/tmp/kx")));
    ASSERT_TRUE(root::writeFileAtomically(root::path(scriptFilePath()), cases[0].text));
    EXPECT_EQ(Epdg::shared().currentScript().outcome, EpdgScript::Outcome::Reject);
    ASSERT_TRUE(root::writeFileAtomically(root::path(scriptFilePath()), cases[1].text));
    EXPECT_EQ(Epdg::shared().currentScript().outcome, EpdgScript::Outcome::Connect) << "a broken file gives the defaults";
}

}  // namespace
