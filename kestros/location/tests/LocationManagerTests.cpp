#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationManager.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::location {
namespace {

using namespace std::chrono_literals;

struct RecordingDelegate : LocationManagerDelegate {
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        if (queue) {
            EXPECT_TRUE(queue->isCurrent());
        }
        fixes.insert(fixes.end(), l.begin(), l.end());
    }
    void locationManagerDidFailWithError(LocationManager&, const std::optional<Error>& e) override {
        errors.push_back(e);
    }
    void locationManagerDidChangeAuthorizationStatus(LocationManager&, AuthorizationStatus s) override {
        statuses.push_back(s);
    }
    dispatch::QueuePtr queue;
    std::vector<Location> fixes;
    std::vector<std::optional<Error>> errors;
    std::vector<AuthorizationStatus> statuses;
};

class LocationTest : public testing::DeviceTest {
protected:
    LocationManagerPtr makeManager(const std::string& bundle = "com.example.app") {
        auto m = LocationManager::create(bundle, queue_);
        m->setDelegate(delegate_);
        return m;
    }
    SimulatedLocation& sim() { return SimulatedLocation::shared(); }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("location");
    std::shared_ptr<RecordingDelegate> delegate_ = [this] {
        auto d = std::make_shared<RecordingDelegate>();
        d->queue = queue_;
        return d;
    }();
};

TEST_F(LocationTest, DeliversFixesStampedWithThePlatformClock) {
    auto m = makeManager();
    m->startUpdatingLocation();
    clock().advance(90s);
    sim().deliverLocation(47.37, 8.54, 30);
    drain();
    ASSERT_EQ(delegate_->fixes.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].coordinate.latitude, 47.37);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].horizontalAccuracy, 30);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].timestamp, time::absoluteTime());
    ASSERT_TRUE(m->location());
    EXPECT_DOUBLE_EQ(m->location()->coordinate.longitude, 8.54);

    m->stopUpdatingLocation();
    sim().deliverLocation(1, 1);
    drain();
    EXPECT_EQ(delegate_->fixes.size(), 1u);
    // Starting again hears the latest fix at once.
    m->startUpdatingLocation();
    drain();
    ASSERT_EQ(delegate_->fixes.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate_->fixes[1].coordinate.latitude, 1);
}

TEST_F(LocationTest, AStartedManagerHearsTheDevicesSeedFixWhenTheSimulatorHasNone) {
    const auto path = root::path(kSimulatedFixPath);
    std::filesystem::create_directories(path.parent_path());
    auto seed = [&](plist::Value v) {
        ASSERT_TRUE(plist::writeFile(path, v, plist::Format::Xml));
        // The seed is read once per start of the back end.
        resetSingletonsForTests();
    };
    auto m = makeManager();
    auto startAndStop = [&] {
        m->startUpdatingLocation();
        drain();
        m->stopUpdatingLocation();
    };
    // Seeds without a usable fix give none.
    for (const auto& bad : {plist::Value::dictionary({{"Latitude", 46.95}}),
                            plist::Value::dictionary({{"Latitude", 146.95}, {"Longitude", 7.44}}),
                            plist::Value::dictionary({{"Latitude", "46.95"}, {"Longitude", 7.44}})}) {
        seed(bad);
        startAndStop();
        EXPECT_TRUE(delegate_->fixes.empty());
        EXPECT_FALSE(sim().latestLocation());
    }
    seed(plist::Value::dictionary({{"Latitude", 46.95}, {"Longitude", 7.44}}));
    clock().advance(30s);
    startAndStop();
    ASSERT_EQ(delegate_->fixes.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].coordinate.latitude, 46.95);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].coordinate.longitude, 7.44);
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].horizontalAccuracy, 65);
    // Stamped when first used, not when the file was written.
    EXPECT_DOUBLE_EQ(delegate_->fixes[0].timestamp, time::absoluteTime());
    // From then on the simulator has a fix of its own: a changed seed is not read again.
    ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"Latitude", 1.0}, {"Longitude", 2.0}}),
                                 plist::Format::Xml));
    startAndStop();
    ASSERT_EQ(delegate_->fixes.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate_->fixes[1].coordinate.latitude, 46.95);
}

TEST_F(LocationTest, DistanceFilterDropsFixesCloseToTheLastOne) {
    auto m = makeManager();
    m->setDistanceFilter(100);
    m->setDesiredAccuracy(kLocationAccuracyHundredMeters);
    EXPECT_EQ(m->desiredAccuracy(), kLocationAccuracyHundredMeters);
    m->startUpdatingLocation();
    // 0.00045 degrees of latitude are about 50 m.
    for (double lat : {10.0, 10.00045, 10.00135, 10.00136}) sim().deliverLocation(lat, 0, 10);
    drain();
    ASSERT_EQ(delegate_->fixes.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate_->fixes[1].coordinate.latitude, 10.00135);
    EXPECT_NEAR(Location::make(0, 0, 0).distanceFrom(Location::make(1, 0, 0)), 111195, 10);
}

TEST_F(LocationTest, StartingIsDeniedWhenServicesAreOffOrTheBundleIsNotAllowed) {
    struct Case {
        bool enabled;
        AuthorizationStatus status;
        bool starts;
    };
    const Case cases[] = {
        {true, AuthorizationStatus::NotDetermined, true},
        {true, AuthorizationStatus::AuthorizedWhenInUse, true},
        {true, AuthorizationStatus::Denied, false},
        {true, AuthorizationStatus::Restricted, false},
        {false, AuthorizationStatus::AuthorizedAlways, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        sim().setEnabled(c.enabled);
        sim().setAuthorization(c.status);
        delegate_->errors.clear();
        auto m = makeManager();
        m->startUpdatingLocation();
        drain();
        EXPECT_EQ(m->isUpdating(), c.starts);
        EXPECT_EQ(LocationManager::locationServicesEnabled(), c.enabled);
        if (c.starts) {
            EXPECT_TRUE(delegate_->errors.empty());
        } else {
            ASSERT_EQ(delegate_->errors.size(), 1u);
            ASSERT_TRUE(delegate_->errors[0]);
            EXPECT_TRUE(delegate_->errors[0]->is(kLocationErrorDomain, kLocationErrorDenied));
            // A refusal tells the program what to suggest to the wearer.
            EXPECT_EQ(delegate_->errors[0]->stringInfo(kLocationRecoverySuggestionKey),
                      std::string(kLocationDeniedRecoverySuggestion));
        }
    }
}

TEST_F(LocationTest, AskingForAccessPromptsOnlyAnUndecidedBundleAndAnnouncesTheAnswer) {
    struct Case {
        const char* name;
        bool enabled;
        AuthorizationStatus before;
        AuthorizationStatus answer;
        int prompts;
        AuthorizationStatus after;
    };
    const Case cases[] = {
        {"undecided, allowed", true, AuthorizationStatus::NotDetermined, AuthorizationStatus::AuthorizedWhenInUse, 1,
         AuthorizationStatus::AuthorizedWhenInUse},
        {"undecided, refused", true, AuthorizationStatus::NotDetermined, AuthorizationStatus::Denied, 1,
         AuthorizationStatus::Denied},
        {"already refused", true, AuthorizationStatus::Denied, AuthorizationStatus::AuthorizedWhenInUse, 0,
         AuthorizationStatus::Denied},
        {"services off", false, AuthorizationStatus::NotDetermined, AuthorizationStatus::AuthorizedWhenInUse, 0,
         AuthorizationStatus::NotDetermined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = std::string("com.example.") + c.name;
        sim().setEnabled(c.enabled);
        sim().setAuthorization(bundle, c.before);
        sim().setPromptAnswer(c.answer);
        auto m = makeManager(bundle);
        drain();
        delegate_->statuses.clear();
        m->requestWhenInUseAuthorization();
        m->requestWhenInUseAuthorization();
        drain();
        EXPECT_EQ(sim().authorizationPrompts(bundle), c.prompts);
        EXPECT_EQ(sim().userAuthorization(bundle), c.after);
        if (c.after != c.before) {
            EXPECT_EQ(delegate_->statuses, std::vector<AuthorizationStatus>{c.after});
        } else {
            EXPECT_TRUE(delegate_->statuses.empty());
        }
    }
}

TEST_F(LocationTest, TheDevicesSettingsSwitchServicesOffUntilSetOtherwise) {
    const auto path = root::path(kSimulatedSettingsPath);
    std::filesystem::create_directories(path.parent_path());
    auto settings = [&](plist::Value v) {
        ASSERT_TRUE(plist::writeFile(path, v, plist::Format::Xml));
        // Read once per start of the back end.
        resetSingletonsForTests();
    };
    settings(plist::Value::dictionary({{kLocationServicesEnabledKey, false}}));
    EXPECT_FALSE(LocationManager::locationServicesEnabled());
    auto m = makeManager();
    m->startUpdatingLocation();
    drain();
    EXPECT_FALSE(m->isUpdating());
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_TRUE(delegate_->errors[0]->is(kLocationErrorDomain, kLocationErrorDenied));
    sim().setEnabled(true);
    EXPECT_TRUE(LocationManager::locationServicesEnabled()) << "a later switch wins over the file";
    // A value that is not a switch leaves services on.
    settings(plist::Value::dictionary({{kLocationServicesEnabledKey, "no"}}));
    EXPECT_TRUE(LocationManager::locationServicesEnabled());
    settings(plist::Value::dictionary({{kLocationServicesEnabledKey, true}}));
    EXPECT_TRUE(LocationManager::locationServicesEnabled());
}

TEST_F(LocationTest, SwitchingServicesOffStopsUpdatingManagersWithDenied) {
    auto m = makeManager();
    m->startUpdatingLocation();
    EXPECT_EQ(sim().updatingManagers(), 1u);
    sim().setEnabled(false);
    drain();
    EXPECT_FALSE(m->isUpdating());
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_EQ(delegate_->errors[0]->code(), kLocationErrorDenied);
}

TEST_F(LocationTest, ErrorsKeepTheirDomainAndCodeAndMayComeWithoutObject) {
    auto m = makeManager();
    m->startUpdatingLocation();
    sim().deliverError("kPosixErrorDomain", 60);
    sim().deliverErrorWithoutObject();
    drain();
    ASSERT_EQ(delegate_->errors.size(), 2u);
    ASSERT_TRUE(delegate_->errors[0]);
    EXPECT_EQ(delegate_->errors[0]->domain(), "kPosixErrorDomain");
    EXPECT_EQ(delegate_->errors[0]->code(), 60);
    EXPECT_FALSE(delegate_->errors[1]);
    EXPECT_TRUE(m->isUpdating());
}

TEST_F(LocationTest, AuthorisationChangesReachOnlyTheAffectedBundleOnce) {
    auto mine = makeManager("com.example.mine");
    auto otherDelegate = std::make_shared<RecordingDelegate>();
    auto other = LocationManager::create("com.example.other", queue_);
    other->setDelegate(otherDelegate);
    sim().setAuthorization("com.example.mine", AuthorizationStatus::AuthorizedWhenInUse);
    sim().setAuthorization("com.example.mine", AuthorizationStatus::AuthorizedWhenInUse);
    drain();
    EXPECT_EQ(delegate_->statuses, std::vector<AuthorizationStatus>{AuthorizationStatus::AuthorizedWhenInUse});
    EXPECT_TRUE(otherDelegate->statuses.empty());
    EXPECT_EQ(mine->authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse);
    EXPECT_EQ(other->authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
}

TEST_F(LocationTest, WithholdingDeniesAndGivingBackRestoresOnlyTheUsersChoice) {
    struct Case {
        AuthorizationStatus user;
    } cases[] = {{AuthorizationStatus::NotDetermined}, {AuthorizationStatus::Denied},
                 {AuthorizationStatus::AuthorizedWhenInUse}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.user));
        sim().setAuthorization("com.example.held", c.user);
        auto m = makeManager("com.example.held");
        LocationManager::setAuthorizationWithheld("com.example.held", true);
        EXPECT_TRUE(LocationManager::isAuthorizationWithheld("com.example.held"));
        EXPECT_EQ(LocationManager::authorizationStatus("com.example.held"), AuthorizationStatus::Denied);
        EXPECT_EQ(sim().userAuthorization("com.example.held"), c.user);
        LocationManager::setAuthorizationWithheld("com.example.held", false);
        EXPECT_EQ(LocationManager::authorizationStatus("com.example.held"), c.user);
        drain();
        delegate_->statuses.clear();
    }
    EXPECT_EQ(LocationManager::authorizationStatus("com.example.other"), AuthorizationStatus::AuthorizedAlways);
}

TEST_F(LocationTest, ClientsRegisterOnce) {
    auto m = makeManager("com.example.client");
    m->registerAsLocationClient();
    m->registerAsLocationClient();
    EXPECT_EQ(sim().registeredClients(), std::vector<std::string>{"com.example.client"});
}

TEST_F(LocationTest, DelegateIsHeldWeaklyAndMainQueueIsTheDefault) {
    auto m = LocationManager::create("com.example.app");
    auto d = std::make_shared<RecordingDelegate>();
    m->setDelegate(d);
    m->startUpdatingLocation();
    sim().deliverLocation(5, 5);
    drain();
    EXPECT_EQ(d->fixes.size(), 1u);
    std::weak_ptr<RecordingDelegate> weak = d;
    d.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(m->delegate());
    sim().deliverLocation(6, 6);
    drain();  // nobody to tell; must not crash
    EXPECT_DOUBLE_EQ(m->location()->coordinate.latitude, 6);
}

}  // namespace
}  // namespace kestros::location
