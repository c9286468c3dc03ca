// The location provider against the simulated location service, on the wrist device (one fix per
// search, the phone asked too) and elsewhere (monitoring with the server's time-out), and the
// command centre's request-origin handling through the system service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/af/AFDevice.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/Service.h"
#include "kestros/location/LocationInUseAssertion.h"
#include "kestros/location/LocationShifter.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Peer/VLDPeerLocationRemote.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;
namespace loc = kestros::location;

struct Delegate : VLDLocationManagerDelegate {
    void locationManagerWantsToSetRequestOrigin(VLDLocationManager&, const std::shared_ptr<VCOSetRequestOrigin>& o) override {
        EXPECT_TRUE(queue->isCurrent());
        origins.push_back(o);
    }
    dispatch::QueuePtr queue;
    std::vector<std::shared_ptr<VCOSetRequestOrigin>> origins;
};

struct Answer {
    int calls = 0;
    std::shared_ptr<VCOSetRequestOrigin> origin;
};

class LocationProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        clock().advance(std::chrono::hours(1000));  // positions have time stamps well above 0
    }
    void TearDown() override {
        provider_.reset();
        drain();
        DeviceTest::TearDown();
    }
    // The provider of a device class; the wrist one asks a phone that is away.
    VLDLocationManager& start(const char* deviceClass = "Watch") {
        device::setAnswerForTests("DeviceClass", plist::Value(deviceClass));
        if (std::string(deviceClass) == "Watch" && !wrist_)
            wrist_ = *lks::Endpoint::attach(lks::DeviceRecord{"WRIST-7", "Wrist", "Wrist3,1", "local-account", true});
        delegate_->queue = external_;
        provider_ = VLDLocationManager::initWithSerialQueue(external_, wrist_);
        provider_->setDelegate(delegate_);
        drain();
        return *provider_;
    }
    std::shared_ptr<Answer> ask(const std::shared_ptr<VCOGetRequestOrigin>& command) {
        auto a = std::make_shared<Answer>();
        provider_->updateLocationForCommand(command, [a, q = external_](std::shared_ptr<VCOSetRequestOrigin> o) {
            EXPECT_TRUE(q->isCurrent());
            ++a->calls;
            a->origin = std::move(o);
        });
        drain();
        return a;
    }
    static std::shared_ptr<VCOGetRequestOrigin> command(const std::string& aceId, std::optional<std::string> accuracy,
                                                        std::optional<double> maxAge = std::nullopt,
                                                        std::optional<double> timeout = std::nullopt) {
        auto c = VCOGetRequestOrigin::create();
        c->setAceId(aceId);
        c->setDesiredAccuracy(accuracy);
        c->setMaxAge(maxAge);
        c->setSearchTimeout(timeout);
        return c;
    }
    static loc::Location fix(double latitude, double longitude, double accuracy, double secondsAgo = 0) {
        auto l = loc::Location::make(latitude, longitude, accuracy);
        l.timestamp -= secondsAgo;
        return l;
    }
    // A position the phone pushed.
    void fromPhone(const loc::Location& l) {
        provider_->peerLocationConnectionDidReceiveUnsolicitedLocation(*provider_->peerLocationConnection(), l);
        drain();
    }
    bool logged(const std::string& text) { return logs().contains(text); }
    loc::SimulatedLocation& sim() { return loc::SimulatedLocation::shared(); }

    dispatch::QueuePtr external_ = dispatch::Queue::createSerial("command centre");
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    lks::EndpointPtr wrist_;
    std::shared_ptr<VLDLocationManager> provider_;
};

// ---- position helpers --------------------------------------------------------------------------------

TEST_F(LocationProviderTest, TheRequestsAccuracyMapsToDistancesAndAnyOtherValueIsThreeKilometres) {
    const std::vector<std::pair<std::optional<std::string>, double>> cases = {
        {VCOGetRequestOriginAccuracyBestValue, loc::kLocationAccuracyBest},
        {VCOGetRequestOriginAccuracyNearestTenMetersValue, 10},
        {VCOGetRequestOriginAccuracyHundredMetersValue, 100},
        {VCOGetRequestOriginAccuracyKilometerValue, 1000},
        {VCOGetRequestOriginAccuracyThreeKilometersValue, 3000},
        {std::string("Parsec"), 3000},
        {std::nullopt, 3000},
    };
    for (const auto& [value, metres] : cases) {
        auto c = command("a", value);
        EXPECT_DOUBLE_EQ(vld_desiredLocationAccuracy(c.get()), metres) << value.value_or("(none)");
    }
    EXPECT_DOUBLE_EQ(vld_desiredLocationAccuracy(nullptr), 3000);
}

TEST_F(LocationProviderTest, AgesAreWholeSecondsAndAPositionIsOlderOnlyPastTheWholeAge) {
    auto l = fix(1, 2, 10, 59.7);
    EXPECT_EQ(vld_age(l), 59);
    EXPECT_FALSE(vld_isOlderThanAge(l, 59.9)) << "59 whole seconds are not more than 59";
    EXPECT_TRUE(vld_isOlderThanAge(l, 58));
    EXPECT_FALSE(vld_isOlderThanAge(l, std::nullopt));
    loc::Location stampless;
    EXPECT_FALSE(vld_age(stampless));
    EXPECT_FALSE(vld_isOlderThanAge(stampless, 1));
    EXPECT_FALSE(vld_isWithinAccuracy(l, 0)) << "no accuracy is met by nothing";
    EXPECT_TRUE(vld_isWithinAccuracy(l, 10));

    auto origin = VCOSetRequestOrigin::create();
    l.altitude = 12;
    l.verticalAccuracy = 4;
    l.course = 270;
    l.speed = 3;
    vld_setPropertiesWithLocation(*origin, l);
    EXPECT_EQ(origin->latitude(), 1);
    EXPECT_EQ(origin->longitude(), 2);
    EXPECT_EQ(origin->horizontalAccuracy(), 10);
    EXPECT_EQ(origin->verticalAccuracy(), 4);
    EXPECT_EQ(origin->altitude(), 12);
    EXPECT_EQ(origin->direction(), 270);
    EXPECT_EQ(origin->speed(), 3);
    EXPECT_EQ(origin->age(), 59);
}

// ---- requests ----------------------------------------------------------------------------------------

TEST_F(LocationProviderTest, ARequestWithoutCommandOrFixKeepsItsCompletionUntilAFixThreeSecondsLater) {
    start();
    auto a = ask(nullptr);
    EXPECT_EQ(a->calls, 0);
    EXPECT_TRUE(logged("No cached location, waiting for first update"));
    EXPECT_TRUE(logged("Asking for location from peer"));
    EXPECT_TRUE(logged("Received empty location response from peer")) << "the phone is away";
    advance(3s);
    sim().deliverLocation(47.05, 8.31, 30);
    drain();
    ASSERT_EQ(a->calls, 1);
    ASSERT_TRUE(a->origin);
    EXPECT_EQ(a->origin->latitude(), 47.05);
    EXPECT_EQ(a->origin->age(), 0);
    EXPECT_FALSE(a->origin->refId());
    EXPECT_FALSE(a->origin->status());
    EXPECT_FALSE(provider_->hasLocationTimer()) << "an accepted fix ends the search";
    EXPECT_TRUE(delegate_->origins.empty());
}

TEST_F(LocationProviderTest, OnTheWristAFiveSecondOldFixWithinAccuracyAndAgeAnswersWithoutASearch) {
    start();
    fromPhone(fix(46.2, 6.1, 40));
    ASSERT_EQ(delegate_->origins.size(), 1u) << "an unasked position goes to the server";
    advance(5s);
    auto a = ask(command("get-1", std::string(VCOGetRequestOriginAccuracyHundredMetersValue), 60));
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->refId(), "get-1");
    EXPECT_EQ(a->origin->desiredAccuracy(), VCOGetRequestOriginAccuracyHundredMetersValue);
    EXPECT_EQ(a->origin->age(), 5);
    EXPECT_EQ(a->origin->latitude(), 46.2);
    EXPECT_FALSE(logged("Requesting best location"));
    EXPECT_FALSE(provider_->hasLocationTimer());
}

TEST_F(LocationProviderTest, ACachedFixAnswersOnlyWithinTheRequestsAccuracyAndAge) {
    struct Case {
        const char* name;
        std::optional<std::string> accuracy;
        double horizontal;
        std::optional<double> maxAge;
        double secondsAgo;
        bool fromCache;
    };
    const std::vector<Case> cases = {
        {"at the hundred-metre value", std::string(VCOGetRequestOriginAccuracyHundredMetersValue), 100, 60, 1, true},
        {"just above the hundred-metre value", std::string(VCOGetRequestOriginAccuracyHundredMetersValue), 100.5, 60, 1, false},
        {"no accuracy asked: three kilometres", std::nullopt, 2999, std::nullopt, 1, true},
        {"older than the age asked", std::string(VCOGetRequestOriginAccuracyKilometerValue), 50, 30, 31, false},
        {"best accuracy is never met by a cached fix", std::string(VCOGetRequestOriginAccuracyBestValue), 1, 60, 1, false},
    };
    for (const auto& c : cases) {
        start();
        fromPhone(fix(45.5, 9.2, c.horizontal, c.secondsAgo));
        auto a = ask(command("get", c.accuracy, c.maxAge));
        EXPECT_EQ(a->calls == 1 && !a->origin->status(), c.fromCache) << c.name;
        EXPECT_EQ(provider_->hasPendingSearch(), !c.fromCache) << c.name;
        provider_.reset();
        drain();
    }
}

TEST_F(LocationProviderTest, WithNoFixAnywhereTheWristAnswersTimedOutAfterTenSeconds) {
    start();
    auto a = ask(command("get-2", std::string(VCOGetRequestOriginAccuracyKilometerValue)));
    EXPECT_TRUE(logged("Requesting best location"));
    EXPECT_TRUE(logged("Scheduling location timer for 10.000000"));
    advance(9900ms);
    EXPECT_EQ(a->calls, 0);
    advance(200ms);
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->status(), VCOSetRequestOriginStatusTimeoutValue);
    EXPECT_EQ(a->origin->refId(), "get-2");
    EXPECT_EQ(a->origin->desiredAccuracy(), VCOGetRequestOriginAccuracyKilometerValue);
    EXPECT_TRUE(logged("Location timer firing"));
    EXPECT_FALSE(provider_->hasPendingSearch());
}

TEST_F(LocationProviderTest, ACompletionKeptWithoutACommandIsAnsweredByTheTimerToo) {
    start();
    auto a = ask(nullptr);
    advance(10s);
    ASSERT_EQ(a->calls, 1) << "no request is left unanswered";
    EXPECT_EQ(a->origin->status(), VCOSetRequestOriginStatusTimeoutValue);
    EXPECT_FALSE(a->origin->refId());
}

TEST_F(LocationProviderTest, ASecondRequestReplacesTheFirstWhichIsStillAnsweredOnce) {
    start();
    auto first = ask(command("get-a", std::string(VCOGetRequestOriginAccuracyBestValue)));
    auto second = ask(command("get-b", std::string(VCOGetRequestOriginAccuracyBestValue)));
    ASSERT_EQ(first->calls, 1);
    EXPECT_EQ(first->origin->refId(), "get-a");
    EXPECT_EQ(first->origin->status(), VCOSetRequestOriginStatusUnknownValue);
    EXPECT_EQ(second->calls, 0);
    sim().deliverLocation(44.4, 26.1, 12);
    drain();
    EXPECT_EQ(first->calls, 1);
    ASSERT_EQ(second->calls, 1);
    EXPECT_EQ(second->origin->refId(), "get-b");
    EXPECT_EQ(second->origin->latitude(), 44.4);
}

TEST_F(LocationProviderTest, SwitchedOffOrDeniedLocationIsAnsweredAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* status;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"services off", [this] { sim().setEnabled(false); }, VCOSetRequestOriginStatusDisabledValue, "Location Services Disabled"},
        {"not determined", [this] { sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::NotDetermined); },
         VCOSetRequestOriginStatusDeniedValue, "Location Services Denied for assistant"},
        {"restricted", [this] { sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::Restricted); },
         VCOSetRequestOriginStatusDeniedValue, "Location Services Denied for assistant"},
        {"denied", [this] { sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::Denied); },
         VCOSetRequestOriginStatusDeniedValue, "Location Services Denied for assistant"},
    };
    for (const auto& c : cases) {
        c.arrange();
        start("Phone");
        auto a = ask(command("get", std::nullopt));
        ASSERT_EQ(a->calls, 1) << c.name;
        EXPECT_EQ(a->origin->status(), c.status) << c.name;
        EXPECT_EQ(a->origin->refId(), "get") << c.name;
        EXPECT_TRUE(logged(c.words)) << c.name;
        provider_.reset();
        drain();
        sim().setEnabled(true);
        sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::AuthorizedAlways);
    }
}

// ---- the monitoring path ----------------------------------------------------------------------------

TEST_F(LocationProviderTest, ElsewhereTheSearchWaitsForTheServersTimeOutOrWithoutOneForAFixOrAFailure) {
    start("Phone");
    auto timed = ask(command("get-t", std::string(VCOGetRequestOriginAccuracyKilometerValue), std::nullopt, 5));
    EXPECT_TRUE(logged("Starting location monitoring"));
    EXPECT_TRUE(provider_->isMonitoringLocation());
    advance(5s);
    ASSERT_EQ(timed->calls, 1);
    EXPECT_EQ(timed->origin->status(), VCOSetRequestOriginStatusTimeoutValue);
    EXPECT_FALSE(provider_->isMonitoringLocation());

    struct Case {
        const char* name;
        std::optional<double> timeout;
        int64_t code;
        const char* status;
        bool stillMonitoring;
    };
    for (const auto& c : std::vector<Case>{{"no time-out, an unknown failure", std::nullopt, loc::kLocationErrorNetwork,
                                            VCOSetRequestOriginStatusUnknownValue, true},
                                           {"time-out 0, denied", 0.0, loc::kLocationErrorDenied,
                                            VCOSetRequestOriginStatusDeniedValue, false}}) {
        auto a = ask(command("get-f", std::string(VCOGetRequestOriginAccuracyKilometerValue), std::nullopt, c.timeout));
        advance(120s);
        EXPECT_EQ(a->calls, 0) << c.name << ": nothing but a fix or a failure ends it";
        EXPECT_FALSE(provider_->hasLocationTimer()) << c.name;
        sim().deliverError(loc::kLocationErrorDomain, c.code);
        drain();
        ASSERT_EQ(a->calls, 1) << c.name;
        EXPECT_EQ(a->origin->status(), c.status) << c.name;
        EXPECT_EQ(provider_->isMonitoringLocation(), c.stillMonitoring) << c.name;
        provider_->stopLocationUpdates();
        drain();
    }
}

TEST_F(LocationProviderTest, ElsewhereAFixIsSentOnlyWithinTheDesiredDistanceAndNotOlderThanAsked) {
    start("Phone");
    auto a = ask(command("get-m", std::string(VCOGetRequestOriginAccuracyHundredMetersValue), 30));
    sim().deliverLocation(fix(41.9, 12.5, 150));
    drain();
    EXPECT_EQ(a->calls, 0);
    EXPECT_TRUE(logged("Should send location for desired accuracy 100.000000 NO"));
    sim().deliverLocation(fix(41.9, 12.5, 80, 45));
    drain();
    EXPECT_EQ(a->calls, 0) << "older than the age asked";
    sim().deliverLocation(fix(41.91, 12.51, 80));
    drain();
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->latitude(), 41.91);
    EXPECT_TRUE(logged("Should send location for desired accuracy 100.000000 YES"));
    EXPECT_TRUE(logged("Stopping location monitoring"));
    EXPECT_FALSE(provider_->isMonitoringLocation());
}

TEST_F(LocationProviderTest, AnAbsurdTimeOutFromTheServerIsHeldToADay) {
    start("Phone");
    auto a = ask(command("get-x", std::string(VCOGetRequestOriginAccuracyKilometerValue), std::nullopt, 1e300));
    EXPECT_TRUE(provider_->hasLocationTimer());
    advance(std::chrono::hours(24));
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->status(), VCOSetRequestOriginStatusTimeoutValue);
}

TEST_F(LocationProviderTest, StoppingUpdatesLeavesTheSearchPending) {
    start("Phone");
    auto a = ask(command("get-s", std::string(VCOGetRequestOriginAccuracyKilometerValue)));
    provider_->stopLocationUpdates();
    drain();
    EXPECT_FALSE(provider_->isMonitoringLocation());
    EXPECT_TRUE(provider_->hasPendingSearch());
    EXPECT_EQ(a->calls, 0);
}

// ---- cached positions and the phone's --------------------------------------------------------------

TEST_F(LocationProviderTest, APhonePositionWithTheSameTimeAsTheOwnFixIsTheBestCachedOne) {
    start();
    auto own = ask(nullptr);
    const auto ownFix = fix(52.37, 4.89, 20);
    sim().deliverLocation(ownFix);
    drain();
    ASSERT_EQ(own->calls, 1);
    auto phone = ownFix;
    phone.coordinate = {52.09, 5.12};
    fromPhone(phone);
    std::shared_ptr<VCOSetRequestOrigin> cached;
    provider_->getCachedRequestOrigin([&](std::shared_ptr<VCOSetRequestOrigin> o) { cached = std::move(o); });
    drain();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->latitude(), 52.09);
    EXPECT_FALSE(cached->refId());
}

// The search timer answers with the best cached position when there is one, even one the request
// found too coarse.
TEST_F(LocationProviderTest, TheTimerAnswersWithTheCachedPositionWhenThereIsOne) {
    start();
    fromPhone(fix(59.33, 18.07, 4000, 30));
    auto a = ask(command("get-c", std::string(VCOGetRequestOriginAccuracyHundredMetersValue)));
    EXPECT_EQ(a->calls, 0) << "four kilometres do not do for a hundred metres";
    advance(10s);
    ASSERT_EQ(a->calls, 1);
    EXPECT_TRUE(logged("Location timer firing"));
    EXPECT_EQ(a->origin->latitude(), 59.33);
    EXPECT_FALSE(a->origin->status());
    EXPECT_EQ(a->origin->refId(), "get-c");
    EXPECT_FALSE(provider_->hasPendingSearch());
}

// A cached origin is given only while location is on and allowed.
TEST_F(LocationProviderTest, NoCachedOriginWhileLocationIsOffOrDenied) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool expectOrigin;
    };
    const std::vector<Case> cases = {
        {"allowed", [] {}, true},
        {"services off", [this] { sim().setEnabled(false); }, false},
        {"denied", [this] { sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::Denied); }, false},
    };
    for (const auto& c : cases) {
        // Set before the provider reads it: the simulated service tells its managers of a
        // changed authorisation, not of the switch.
        c.arrange();
        start();
        fromPhone(fix(48.14, 11.58, 25, 5));
        std::optional<std::shared_ptr<VCOSetRequestOrigin>> cached;
        provider_->getCachedRequestOrigin([&](std::shared_ptr<VCOSetRequestOrigin> o) { cached = std::move(o); });
        drain();
        ASSERT_TRUE(cached) << c.name << ": the completion is always called";
        EXPECT_EQ(*cached != nullptr, c.expectOrigin) << c.name;
        if (*cached) {
            EXPECT_EQ((*cached)->latitude(), 48.14) << c.name;
        }
        provider_.reset();
        drain();
        sim().setEnabled(true);
        sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::AuthorizedAlways);
    }
}

TEST_F(LocationProviderTest, AnOlderOrEqualPushFromThePhoneIsDroppedAndAClearForgetsTheKeptOne) {
    start();
    fromPhone(fix(59.3, 18.0, 30, 10));
    ASSERT_EQ(delegate_->origins.size(), 1u);
    fromPhone(fix(59.4, 18.1, 30, 20));
    fromPhone(fix(59.5, 18.2, 30, 10));
    EXPECT_EQ(delegate_->origins.size(), 1u);
    ASSERT_TRUE(provider_->lastPeerLocation());
    EXPECT_EQ(provider_->lastPeerLocation()->coordinate.latitude, 59.3);
    provider_->peerLocationConnectionSuggestsClearingCachedLocation(*provider_->peerLocationConnection());
    drain();
    EXPECT_FALSE(provider_->lastPeerLocation());
    bool called = false;
    provider_->getCachedRequestOrigin([&](std::shared_ptr<VCOSetRequestOrigin> o) {
        called = true;
        EXPECT_FALSE(o);
    });
    drain();
    EXPECT_TRUE(called);
}

TEST_F(LocationProviderTest, PositionsThatNeedAShiftAreShiftedInAnswersAndNeverGivenFromTheCache) {
    start();
    sim().setShiftRegion(loc::ShiftRegion{30, 32, 120, 122, 0.002, 0.004, 45});
    fromPhone(fix(31.23, 121.47, 20, 2));
    ASSERT_EQ(delegate_->origins.size(), 1u);
    EXPECT_DOUBLE_EQ(*delegate_->origins[0]->latitude(), 31.232);
    EXPECT_DOUBLE_EQ(*delegate_->origins[0]->longitude(), 121.474);
    EXPECT_EQ(delegate_->origins[0]->horizontalAccuracy(), 45);
    EXPECT_EQ(delegate_->origins[0]->age(), 2);
    EXPECT_TRUE(logged("Performing shift from location: "));
    bool called = false;
    provider_->getCachedRequestOrigin([&](std::shared_ptr<VCOSetRequestOrigin> o) {
        called = true;
        EXPECT_FALSE(o);
    });
    drain();
    EXPECT_TRUE(called);

    auto failing = loc::ShiftRegion{30, 32, 120, 122, 0.002, 0.004, 45};
    failing.failure = Error(loc::kLocationShifterErrorDomain, 3, "no table");
    sim().setShiftRegion(failing);
    fromPhone(fix(31.24, 121.48, 20));
    ASSERT_EQ(delegate_->origins.size(), 2u);
    EXPECT_DOUBLE_EQ(*delegate_->origins[1]->latitude(), 31.24);
    EXPECT_EQ(delegate_->origins[1]->horizontalAccuracy(), 20);
    EXPECT_TRUE(logged("Using unshifted location because location shift failed due to error: "));
}

// ---- authorisation ----------------------------------------------------------------------------------

TEST_F(LocationProviderTest, BecomingRestrictedPostsOnceAndAnswersThePendingCommandDenied) {
    sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::AuthorizedWhenInUse);
    start("Phone");
    int posted = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDLocationRestrictionDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posted; });
    auto a = ask(command("get-r", std::string(VCOGetRequestOriginAccuracyKilometerValue)));
    ASSERT_EQ(a->calls, 0);
    sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::Restricted);
    drain();
    EXPECT_EQ(posted, 1);
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->status(), VCOSetRequestOriginStatusDeniedValue);
    EXPECT_EQ(a->origin->refId(), "get-r");
    EXPECT_TRUE(logged("CLAuthorizationStatus changed 1 isEnabled YES"));
    EXPECT_TRUE(VLDLocationManager::isLocationRestricted());
    // The same values again change nothing.
    auto other = loc::LocationManager::create("com.example.unrelated");
    provider_->locationManagerDidChangeAuthorizationStatus(*other, loc::AuthorizationStatus::Restricted);
    drain();
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(delegate_->origins.empty());
    // Authorised again: the server hears there is no position yet.
    sim().setAuthorization(kVLDLocationBundleIdentifier, loc::AuthorizationStatus::AuthorizedAlways);
    drain();
    EXPECT_EQ(posted, 2);
    ASSERT_EQ(delegate_->origins.size(), 1u);
    EXPECT_EQ(delegate_->origins[0]->status(), VCOSetRequestOriginStatusUnknownValue);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- the assertion and the flags ----------------------------------------------------------------------

TEST_F(LocationProviderTest, TheAssertionIsHeldWhileAnyHolderNeedsItAndAnExtraReleaseIsOnlyLogged) {
    start();
    bool completed = false;
    provider_->acquireLocationInUseAssertionForReason("client connection connected", [&] {
        EXPECT_TRUE(provider_->internalQueue()->isCurrent());
        completed = true;
    });
    provider_->acquireLocationInUseAssertionForReason("dictation", nullptr);
    provider_->releaseLocationInUseAssertionForReason("dictation");
    drain();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(provider_->holdsLocationInUseAssertion());
    auto held = loc::LocationInUseAssertion::activeAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].reason, kVLDLocationInUseAssertionReason);
    EXPECT_EQ(held[0].bundleIdentifier, kVLDLocationBundleIdentifier);
    provider_->releaseLocationInUseAssertionForReason("client connection was invalidated");
    drain();
    EXPECT_FALSE(provider_->holdsLocationInUseAssertion());
    EXPECT_TRUE(loc::LocationInUseAssertion::activeAssertions().empty());
    provider_->releaseLocationInUseAssertionForReason("one too many");
    drain();
    EXPECT_TRUE(logged("over-releasing location assertion due to one too many"));
    EXPECT_EQ(provider_->locationInUseAssertionCount(), 0u);
    provider_->acquireLocationInUseAssertionForReason("again", nullptr);
    drain();
    EXPECT_EQ(provider_->locationInUseAssertionCount(), 1u);
    EXPECT_EQ(loc::LocationInUseAssertion::activeAssertions().size(), 1u) << "a new one";
}

TEST_F(LocationProviderTest, ANewProviderNeedsToSendAndNavigationKeepsItNeeding) {
    start();
    EXPECT_TRUE(provider_->needsToSendLocation());
    provider_->setNeedsToSendLocation(false);
    EXPECT_FALSE(provider_->needsToSendLocation());
    af::AFSetMapsNavigationStatusIsActive(true);
    drain();
    EXPECT_TRUE(provider_->needsToSendLocation());
    af::AFSetMapsNavigationStatusIsActive(false);
    drain();
    EXPECT_FALSE(provider_->needsToSendLocation());
}

// The phone's serving end in the same process, on its own endpoint: it looks up the position the
// location service holds and answers the wrist's question.
struct PhoneCore : VLDPeerLocationRemoteSource {
    void acquireLocationInUseAssertionForReason(const std::string&, std::function<void()> completion) override {
        if (completion) completion();
    }
    void releaseLocationInUseAssertionForReason(const std::string&) override {}
};

TEST_F(LocationProviderTest, TheWristAsksItsPhoneAndKeepsThePhonesAnswer) {
    auto phoneEndpoint = *lks::Endpoint::attach(lks::DeviceRecord{"PHONE-7", "Phone", "Phone14,2", "local-account", true});
    auto core = std::make_shared<PhoneCore>();
    auto phone = VLDPeerLocationRemote::init(core, phoneEndpoint);
    start();
    sim().deliverLocation(fix(55.68, 12.57, 15, 1));
    auto a = ask(command("get-p", std::string(VCOGetRequestOriginAccuracyBestValue)));
    advance(3s);
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(a->origin->latitude(), 55.68);
    EXPECT_TRUE(logged("Asking for location from peer"));
    EXPECT_TRUE(logged("Received location from peer: "));
    ASSERT_TRUE(provider_->lastPeerLocation());
    EXPECT_DOUBLE_EQ(provider_->lastPeerLocation()->coordinate.longitude, 12.57);
    phone.reset();
    drain();
}

TEST_F(LocationProviderTest, OnlyTheWristDeviceHasAPeerClient) {
    start();
    EXPECT_TRUE(provider_->peerLocationConnection());
    provider_.reset();
    drain();
    start("Phone");
    EXPECT_FALSE(provider_->peerLocationConnection());
}

// ---- through the command centre -------------------------------------------------------------------------

class CommandCenterRequestOriginTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Watch"));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    std::vector<AceObjectPtr> sent(const std::string& className) {
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (command->encodedClassName() == className) out.push_back(command);
        });
        return out;
    }
    void fromServer(const AceObjectPtr& command) {
        onQueue([&](VLDCommandCenter& c) { c.assistantSessionReceivedCommand(*c._session(), command); });
        drain();
    }
    vld_test::ScriptedAssistantServer quietServer{false};
};

TEST_F(CommandCenterRequestOriginTest, TheServersRequestIsAnsweredWithTheOriginThroughTheSystemService) {
    auto get = VCOGetRequestOrigin::create();
    get->setAceId("srv-get-1");
    get->setDesiredAccuracy(std::string(VCOGetRequestOriginAccuracyKilometerValue));
    fromServer(get);
    EXPECT_TRUE(sent("SetRequestOrigin").empty()) << "waiting for a fix";
    loc::SimulatedLocation::shared().deliverLocation(50.85, 4.35, 25);
    drain();
    auto answers = sent("SetRequestOrigin");
    ASSERT_EQ(answers.size(), 1u);
    auto origin = VCOCast<VCOSetRequestOrigin>(answers[0]);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->refId(), "srv-get-1");
    EXPECT_EQ(origin->latitude(), 50.85);
    EXPECT_EQ(origin->desiredAccuracy(), VCOGetRequestOriginAccuracyKilometerValue);
    EXPECT_TRUE(logs().contains("_vcoGetRequestOrigin"));
}

TEST_F(CommandCenterRequestOriginTest, ACachedOriginGoesOutBeforeSpeechAndNoneIsLoggedWithoutOne) {
    onQueue([](VLDCommandCenter& c) { c._sendCachedLocationInPreparationForSpeech(); });
    drain();
    EXPECT_TRUE(logs().contains("Getting cached origin"));
    EXPECT_TRUE(logs().contains("No cached origin"));
    onQueue([](VLDCommandCenter& c) {
        c._locationManager()->peerLocationConnectionDidReceiveUnsolicitedLocation(
            *c._locationManager()->peerLocationConnection(), loc::Location::make(48.2, 16.37, 30));
    });
    drain();
    const size_t before = sent("SetRequestOrigin").size();
    onQueue([](VLDCommandCenter& c) { c._sendCachedLocationInPreparationForSpeech(); });
    drain();
    EXPECT_TRUE(logs().contains("Sending cached location before speech"));
    auto answers = sent("SetRequestOrigin");
    ASSERT_EQ(answers.size(), before + 1);
    EXPECT_EQ(VCOCast<VCOSetRequestOrigin>(answers.back())->latitude(), 48.2);
}

}  // namespace
