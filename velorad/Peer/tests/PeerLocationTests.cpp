#include <gtest/gtest.h>

#include <algorithm>

#include "PeerTestSupport.h"
#include "kestros/location/SimulatedLocation.h"
#include "velorad/Peer/VLDPBLocationMessages.h"
#include "velorad/Peer/VLDPeerLocationConnection.h"
#include "velorad/Peer/VLDPeerLocationRemote.h"

namespace velorad_peer_testing {
namespace {

using namespace std::chrono_literals;
namespace loc = kestros::location;
constexpr const char* kService = VLDLocationServiceIdentifier;

struct LocationProvider : VLDPeerLocationConnectionDelegate {
    std::vector<std::optional<loc::Location>> pushed;
    int clearings = 0;
    void peerLocationConnectionDidReceiveUnsolicitedLocation(VLDPeerLocationConnection&,
                                                             const std::optional<loc::Location>& l) override {
        pushed.push_back(l);
    }
    void peerLocationConnectionSuggestsClearingCachedLocation(VLDPeerLocationConnection&) override { ++clearings; }
};

struct PhoneCore : VLDPeerLocationRemoteSource {
    std::vector<std::string> acquired, released;
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) override {
        acquired.push_back(reason);
        if (completion) completion();
    }
    void releaseLocationInUseAssertionForReason(const std::string& reason) override { released.push_back(reason); }
};

class PeerLocationTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        client_ = VLDPeerLocationConnection::initWithDelegate(provider_, wrist_);
        remote_ = VLDPeerLocationRemote::init(phoneCore_, phone_);
        drain();
    }
    void TearDown() override {
        client_.reset();
        remote_.reset();
        PeerTest::TearDown();
    }

    struct Answer {
        bool called = false;
        std::optional<loc::Location> location;
    };
    std::shared_ptr<Answer> ask() {
        auto a = std::make_shared<Answer>();
        client_->getBestLocationWithCompletion([a](std::optional<loc::Location> l) {
            a->called = true;
            a->location = l;
        });
        return a;
    }
    size_t messagesToWrist(bool responses) {
        size_t n = 0;
        for (auto& e : protobufsAt(wrist_, kService)) n += e.isResponse == responses;
        return n;
    }

    std::shared_ptr<LocationProvider> provider_ = std::make_shared<LocationProvider>();
    std::shared_ptr<PhoneCore> phoneCore_ = std::make_shared<PhoneCore>();
    std::shared_ptr<VLDPeerLocationConnection> client_;
    std::shared_ptr<VLDPeerLocationRemote> remote_;
};

TEST_F(PeerLocationTest, ARequestWhileThePhoneHasAFixGivesAPushAndThenTheAnswer) {
    // The phone's manager has a fix from an earlier search.
    auto warm = ask();
    drain();
    loc::SimulatedLocation::shared().deliverLocation(47.3763, 8.5412, 65);
    drain();
    ASSERT_TRUE(warm->called);
    ASSERT_TRUE(warm->location);
    wrist_->clearReceived();
    provider_->pushed.clear();

    auto a = ask();
    advance(2s);
    ASSERT_TRUE(a->called);
    ASSERT_TRUE(a->location);
    EXPECT_NEAR(a->location->coordinate.latitude, 47.3763, 1e-9);
    EXPECT_EQ(messagesToWrist(false), 1u);  // the immediate push
    EXPECT_EQ(messagesToWrist(true), 1u);   // the answer
    ASSERT_EQ(provider_->pushed.size(), 1u);
    EXPECT_TRUE(provider_->pushed[0]);
    EXPECT_TRUE(logs().contains("Sending unsolicited location:"));
}

TEST_F(PeerLocationTest, RequestsDuringOneSearchShareOneAssertionAndOneAnswer) {
    auto a = ask(), b = ask(), c = ask();
    drain();
    EXPECT_EQ(phoneCore_->acquired, std::vector<std::string>{"looking up best location on behalf of peer"});
    EXPECT_TRUE(remote_->isSearching());
    loc::SimulatedLocation::shared().deliverLocation(46.2044, 6.1432, 30);
    drain();
    for (auto& x : {a, b, c}) {
        ASSERT_TRUE(x->called);
        ASSERT_TRUE(x->location);
        EXPECT_NEAR(x->location->coordinate.longitude, 6.1432, 1e-9);
    }
    EXPECT_EQ(messagesToWrist(true), 3u);
    EXPECT_EQ(phoneCore_->released, std::vector<std::string>{"found best location on behalf of peer"});
    EXPECT_FALSE(remote_->isSearching());
}

// The phone's serving end makes its manager the daemon's one way, so the daemon is a location client.
TEST_F(PeerLocationTest, TheServingEndRegistersTheDaemonAsALocationClient) {
    const auto registered = [] {
        const auto clients = loc::SimulatedLocation::shared().registeredClients();
        return std::ranges::find(clients, "com.quillon.velorad") != clients.end();
    };
    EXPECT_FALSE(registered());
    auto a = ask();
    drain();
    EXPECT_TRUE(registered());
    loc::SimulatedLocation::shared().deliverLocation(46.2044, 6.1432, 30);
    drain();
    ASSERT_TRUE(a->called);
    EXPECT_TRUE(a->location) << "the fix reaches the serving end through its own queue";
}

TEST_F(PeerLocationTest, ASearchEndsEmptyOnRefusedAuthorizationOrWhenTheTimerFindsNoFix) {
    struct Case {
        const char* name;
        std::function<void()> during;
        const char* log;
    };
    std::vector<Case> cases = {
        {"not authorized", [] { loc::SimulatedLocation::shared().setAuthorization(loc::AuthorizationStatus::Denied); },
         "not authorized with active request; failing with error"},
        {"no fix in 2 s", [] {}, "VLDPeerLocationRemote best location timer firing"},
    };
    for (auto& c : cases) {
        loc::SimulatedLocation::shared().setAuthorization(loc::AuthorizationStatus::AuthorizedAlways);
        drain();
        auto a = ask();
        drain();
        c.during();
        drain();
        if (!a->called) advance(2s);
        ASSERT_TRUE(a->called) << c.name;
        EXPECT_FALSE(a->location) << c.name;
        EXPECT_TRUE(logs().contains(c.log)) << c.name;
        EXPECT_FALSE(remote_->isSearching()) << c.name;
    }
    EXPECT_EQ(phoneCore_->released.size(), 2u);
}

TEST_F(PeerLocationTest, UnaskedPushesComeAtMostOnceInTenSeconds) {
    loc::SimulatedLocation::shared().deliverLocation(47.0, 8.0, 50);
    struct Step {
        std::chrono::seconds wait;
        bool sent;
    };
    size_t before = 0;
    for (auto step : {Step{0s, true}, Step{5s, false}, Step{5s, true}}) {
        advance(step.wait);
        remote_->updateLocationForPeer();
        advance(2s);
        size_t now = messagesToWrist(false);
        EXPECT_EQ(now > before, step.sent) << step.wait.count();
        before = now;
    }
    EXPECT_TRUE(logs().contains("Ignoring unsolicited peer location request due to throttle"));
}

TEST_F(PeerLocationTest, WithThePhoneAwayTheClientGetsNoneAndNothingIsSent) {
    fabric()->setNearby("PHONE-1", false);
    drain();
    phone_->clearReceived();
    auto a = ask();
    drain();
    ASSERT_TRUE(a->called);
    EXPECT_FALSE(a->location);
    EXPECT_TRUE(protobufsAt(phone_, kService).empty());
    EXPECT_TRUE(logs().contains("Unable to get best location from peer:"));
    EXPECT_FALSE(client_->locationPolicy()->isTiming());
}

TEST_F(PeerLocationTest, AReceivedLocationIsClearedOnceAfterTwelveHoursUnlessAnotherComes) {
    loc::SimulatedLocation::shared().deliverLocation(47.0, 8.0, 50);
    remote_->updateLocationForPeer();
    advance(2s);
    ASSERT_FALSE(provider_->pushed.empty());
    EXPECT_TRUE(client_->locationPolicy()->isTiming());
    advance(6h);
    // A new location restarts the twelve hours.
    advance(10s);
    remote_->updateLocationForPeer();
    advance(2s);
    advance(7h);
    EXPECT_EQ(provider_->clearings, 0);
    advance(5h);
    EXPECT_EQ(provider_->clearings, 1);
    advance(24h);
    EXPECT_EQ(provider_->clearings, 1);
    // A peer change clears at once.
    client_->peerConnectionPeerAvailabilityDidChange(*client_->peerConnection(), false);
    drain();
    EXPECT_EQ(provider_->clearings, 2);
}

TEST_F(PeerLocationTest, TheArchiveReadsBackAndOnlyALocationRecordIsAccepted) {
    _VLDPBLocationSetPeerLocationRequest m;
    m.vld_setLocation(std::nullopt);
    EXPECT_FALSE(m.codedLocation());
    EXPECT_FALSE(m.vld_location());
    m.vld_setLocation(loc::Location::make(51.5, -0.12, 20));
    auto back = _VLDPBLocationSetPeerLocationRequest::cls().initWithData(m.data());
    ASSERT_TRUE(back);
    auto l = static_cast<_VLDPBLocationSetPeerLocationRequest&>(*back).vld_location();
    ASSERT_TRUE(l);
    EXPECT_DOUBLE_EQ(l->coordinate.latitude, 51.5);
    m.setCodedLocation(std::vector<uint8_t>{'b', 'p', 'l', 'i', 's', 't'});
    EXPECT_FALSE(m.vld_location());
    EXPECT_EQ(VLDLocationRequestTypeForClass(_VLDPBLocationSetPeerLocationRequest::cls()), 2);
    EXPECT_EQ(VLDLocationRequestClassForType(1), &_VLDPBLocationGetPeerLocationRequest::cls());
    EXPECT_FALSE(VLDLocationRequestClassForType(3));
}

}  // namespace
}  // namespace velorad_peer_testing
