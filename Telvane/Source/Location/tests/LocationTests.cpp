/*
 * Drives the country lookup, the Wi-Fi calling location manager, the home-country check and the
 * general location manager against simulated location services and a fake helper. Where an action
 * leaves work on a queue, the test calls drain() before it looks at signals, log lines or state.
 * The base fixture records fired signals in vectors, and two derived fixtures add a Wi-Fi calling
 * manager or a table of country codes. Location settings, the subscriber instance and the
 * persistent store are shared by the whole process, so the fixtures reset them around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Helper/Shared/Client/tests/FakeHelper.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/Location/FNKLocationManager.h"
#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "kestros/time/Clock.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

namespace loc = kestros::location;
using tvnhelper::testing::Action;
using tvnhelper::testing::FakeHelper;
using tvnhelper::testing::Received;
using tvnhelper::testing::Reply;

namespace {

// A subscriber whose home MCC is set at construction. A test installs it with
// SubscriberUtility::setInstance, and the fixture's TearDown takes it out again.
class FixedSubscriber : public SubscriberUtility {
public:
    explicit FixedSubscriber(std::string mcc) : mcc_(std::move(mcc)) {}
    std::string getHomeMcc() override { return mcc_; }

private:
    std::string mcc_;
};

class LocationTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        // Tests start from services on and full authorisation, so a test that needs a denial or
        // disabled services has to ask for it.
        loc::SimulatedLocation::shared().setEnabled(true);
        loc::SimulatedLocation::shared().setAuthorization(loc::AuthorizationStatus::AuthorizedAlways);
        // The slots capture this. Holding them as scoped connections means that clearing the
        // vector disconnects them, so a later signal cannot reach a fixture that is gone.
        connections_.emplace_back(
            event::global::countryOfOriginationAvailable.connect([this] { fired.push_back("country"); }));
        connections_.emplace_back(event::global::civicStateAvailable.connect([this] { fired.push_back("state"); }));
        connections_.emplace_back(
            event::global::locationError.connect([this](const std::string& e) { errors.push_back(e); }));
        // One number per update is enough here: latitude and longitude are stored as their sum, so
        // a fix at 10, 20 appears as 30.
        connections_.emplace_back(
            event::global::locationUpdated.connect([this](double la, double lo) { updates.push_back(la + lo); }));
    }
    void TearDown() override {
        // Disconnecting comes first so that signals fired by the rest of the teardown are not
        // recorded.
        connections_.clear();
        FNKLocationManager::resetForTests();
        SubscriberUtility::setInstance(nullptr);
        // Runs what is still queued while the fake helper exists; with mobile_ released first,
        // that work would have no fake service to talk to.
        drain();
        mobile_.reset();
        kestros::mach::resetForTests();
        // The simulated location is one shared object, so a test's denial or disabled services
        // would otherwise carry over into tests outside this fixture.
        loc::SimulatedLocation::shared().setEnabled(true);
        loc::SimulatedLocation::shared().setAuthorization(loc::AuthorizationStatus::AuthorizedAlways);
        GlueTest::TearDown();
    }
    // Creates the fake service on first use. A test that needs the helper has to call this before
    // the code under test looks for it.
    FakeHelper& mobileHelper() {
        if (!mobile_) mobile_ = std::make_unique<FakeHelper>(kTVNMobileHelperService);
        return *mobile_;
    }
    // Counts by request id, so other traffic to the fake does not affect the result. It returns 0
    // when no helper was made, and does not make one just to count.
    size_t civicRequests() {
        if (!mobile_) return 0;
        size_t n = 0;
        for (const Received& r : mobile_->requests()) n += r.id == tvnhelper::kRequestCivicInfo;
        return n;
    }
    // The object finishes setting itself up on a queue. After the drain, getWifiLocation() can be
    // used by the test.
    std::shared_ptr<FNKLocationBasedCountryDetermination> started() {
        auto d = FNKLocationBasedCountryDetermination::instance();
        drain();
        return d;
    }

    // Both keep the order of arrival, which lets a test check that the country signal came before
    // the state signal.
    std::vector<std::string> fired, errors;
    std::vector<double> updates;

private:
    std::unique_ptr<FakeHelper> mobile_;
    // Declared last, so it is destroyed first: the slots are disconnected before the vectors they
    // write to go away.
    std::vector<boost::signals2::scoped_connection> connections_;
};

// Follows one request from start to end: the request starts updates, the first position stops them
// and goes to the helper, and the answer clears the pending helper and fires the signals.
TEST_F(LocationTest, OnePositionPerRequestBecomesOneHelperRequest) {
    mobileHelper();
    auto d = started();
    ASSERT_TRUE(d->getWifiLocation());
    d->setVoWiFiFeatureEnabled(true);  // the bundle's authorisation is withheld until then
    drain();
    ASSERT_TRUE(d->requestCivicInfo());
    drain();
    EXPECT_TRUE(d->getWifiLocation()->object()->isUpdating());

    // Fired by hand in place of a real fix, so the test controls exactly when and how often a
    // position arrives.
    event::global::wifiLocationAvailable.fire(37.5, -122.25);
    drain();
    // Waits for the fake to receive the request, since the drain is not relied on to cover
    // delivery to the helper.
    ASSERT_TRUE(mobileHelper().waitForRequests(1));
    EXPECT_FALSE(d->getWifiLocation()->object()->isUpdating());
    EXPECT_TRUE(d->hasPendingHelper());

    // A second position for the same request is unsolicited: it stops updates and nothing more.
    event::global::wifiLocationAvailable.fire(1, 2);
    drain();
    EXPECT_TRUE(logged("handleWifiLocationAvailable_sync ignoring unsolicited update"));
    double lat = 0, lon = 0;
    std::string country, state, city, postal;
    d->getCivicInfo(lat, lon, country, state, city, postal);
    // The first position is still stored. Had the second one been taken, these would be 1 and 2.
    EXPECT_EQ(lat, 37.5);
    EXPECT_EQ(lon, -122.25);

    // The helper has not answered yet, so this second lookup is only logged. That is why the count
    // below stays at 1 even though the coordinates differ.
    d->requestCivicInfoForLocation(0, 0);
    drain();
    EXPECT_TRUE(logged("FNKLocationBasedCountryDetermination was already requesting Current Civic Info"));
    EXPECT_EQ(civicRequests(), 1u);

    // Plays the part of the helper's answer. Country and state are both filled in, so both signals
    // fire, in that order.
    d->setCivicInfo("US", "CA", "Town", "99955");
    drain();
    EXPECT_FALSE(d->hasPendingHelper());
    EXPECT_EQ(fired, (std::vector<std::string>{"country", "state"}));
    EXPECT_EQ(d->getLastKnownCountryCode(), "US");
    EXPECT_FALSE(logged("Town")) << "the address stays out of the info log";
}

TEST_F(LocationTest, WithoutUsableLocationServicesNoLookupStarts) {
    auto d = started();
    // The refusal is the return value itself, so the caller learns at once that no lookup will
    // follow.
    EXPECT_FALSE(d->requestCivicInfo()) << "withheld while the Wi-Fi calling service is off";
    // The user's own denial holds when the service comes on.
    loc::SimulatedLocation::shared().setAuthorization(kWifiCallingLocationBundle, loc::AuthorizationStatus::Denied);
    d->setVoWiFiFeatureEnabled(true);
    drain();
    EXPECT_FALSE(d->requestCivicInfo());
    EXPECT_FALSE(d->isLocationServiceUsable());
    EXPECT_TRUE(logged("FNKLocationBasedCountryDetermination::requestCivicInfo location service not authorized"));
}

// Civic info is accepted even when no request is pending. Only the state is filled in here, so
// only the state signal fires and the empty country stays silent.
TEST_F(LocationTest, UnsolicitedCivicInfoIsStoredAndSignalledByWhatItHolds) {
    auto d = started();
    d->setCivicInfo("", "CA", "", "");
    drain();
    EXPECT_EQ(fired, std::vector<std::string>{"state"});
    EXPECT_TRUE(logged("FNKLocationBasedCountryDetermination::setCivicInfo was called without a helper"));
}

// The error must clear the pending helper. If it stayed set, the second request would be taken for
// a repeat of the first and the count would stop at 1.
TEST_F(LocationTest, AHelperErrorDoesNotBlockLaterRequests) {
    mobileHelper().setResponder([](const Received& request, Reply& reply) {
        // Only civic info gets the error; other requests get the fake's usual answer.
        if (request.id != tvnhelper::kRequestCivicInfo) return Action::Default;
        reply.body = FakeHelper::errorBody(5);
        return Action::Reply;
    });
    auto d = started();
    d->requestCivicInfoForLocation(0, 0);
    drain();
    EXPECT_TRUE(logged("FNKLocationBasedCountryDetermination Got error requesting civic info 5"));
    EXPECT_FALSE(d->hasPendingHelper());
    d->requestCivicInfoForLocation(0, 0);
    drain();
    EXPECT_EQ(civicRequests(), 2u);
}

// There is no drain between instance() and the switch, so the switch is set before the queued
// setup has run. The value has to be remembered and handed to the manager once it is made.
TEST_F(LocationTest, TheFeatureSwitchSetBeforeTheManagerExistsReachesIt) {
    auto d = FNKLocationBasedCountryDetermination::instance();
    d->setVoWiFiFeatureEnabled(true);
    drain();
    ASSERT_TRUE(d->getWifiLocation());
    EXPECT_FALSE(loc::LocationManager::isAuthorizationWithheld(kWifiCallingLocationBundle));
    EXPECT_TRUE(d->isLocationServiceUsable());
    d->setVoWiFiServiceEnabledByUser(true);
    drain();
    std::string saved;
    ASSERT_TRUE(QRMPersistentProperties::getString(kWifiCallingLocationAuthorizationKey, saved));
    // 0x3 is AuthorizedAlways. The user's switch writes it to the store even though the bundle's
    // authorisation is not withheld at this point.
    EXPECT_EQ(saved, "0x3");
}

// ---- the Wi-Fi calling location manager ------------------------------------------------------

class WifiLocationTest : public LocationTest {
protected:
    void SetUp() override {
        LocationTest::SetUp();
        // A status left in the store would count as already saved, and the manager would then not
        // save the current one.
        QRMPersistentProperties::instance().erase(kWifiCallingLocationAuthorizationKey);
        wifi_ = std::make_shared<FNKWifiLocationManager>();
    }
    void TearDown() override {
        // The manager is released before the base teardown resets the location and port state
        // around it.
        wifi_.reset();
        QRMPersistentProperties::instance().erase(kWifiCallingLocationAuthorizationKey);
        LocationTest::TearDown();
    }
    // Returns nullopt when the key is absent, which is how a test sees that the saved status has
    // been given back.
    std::optional<std::string> saved() {
        std::string v;
        return QRMPersistentProperties::getString(kWifiCallingLocationAuthorizationKey, v) ? std::optional(v)
                                                                                           : std::nullopt;
    }
    // The effective status for the bundle: Denied while the authorisation is withheld, whatever
    // the user has chosen.
    loc::AuthorizationStatus status() { return loc::LocationManager::authorizationStatus(kWifiCallingLocationBundle); }
    // Sets the user's own choice for the bundle. It is separate from the withholding and shows
    // again once that is lifted.
    void user(loc::AuthorizationStatus s) { loc::SimulatedLocation::shared().setAuthorization(kWifiCallingLocationBundle, s); }
    std::vector<std::pair<double, double>> fixes;
    std::shared_ptr<FNKWifiLocationManager> wifi_;
};

// Walks the bundle through service off and on. AuthorizedWhenInUse is 4, so the first save reads
// 0x4; the user's later change to AuthorizedAlways does not touch that saved value.
TEST_F(WifiLocationTest, TheAuthorisationFollowsTheWifiCallingService) {
    user(loc::AuthorizationStatus::AuthorizedWhenInUse);
    wifi_->initialize();
    EXPECT_EQ(saved(), "0x4");
    EXPECT_EQ(status(), loc::AuthorizationStatus::Denied);
    user(loc::AuthorizationStatus::AuthorizedAlways);
    wifi_->initialize();  // once per object
    EXPECT_EQ(saved(), "0x4");

    // Off twice: the first saved status stays.
    wifi_->setVoWiFiServiceStatus(false);
    EXPECT_EQ(saved(), "0x4");
    EXPECT_TRUE(logged("Authorization status had already been saved previously"));

    // Giving back erases the key and lifts the withholding. The status is then AuthorizedAlways
    // and not the saved 0x4, because the user changed the choice in the meantime.
    wifi_->setVoWiFiServiceStatus(true);
    EXPECT_FALSE(saved());
    EXPECT_EQ(status(), loc::AuthorizationStatus::AuthorizedAlways) << "the user's own choice comes back";

    // On with nothing saved changes nothing.
    wifi_->setVoWiFiServiceStatus(true);
    EXPECT_TRUE(logged("No saved authorization status to restore"));
    EXPECT_EQ(status(), loc::AuthorizationStatus::AuthorizedAlways);

    // The user turns Wi-Fi calling on while the service is off: the next service-on authorises.
    wifi_->setVoWiFiServiceStatus(false);
    wifi_->setVoWiFiServiceEnabledByUser(true);
    EXPECT_EQ(saved(), "0x3");
    wifi_->setVoWiFiServiceStatus(true);
    EXPECT_FALSE(saved());
    EXPECT_EQ(status(), loc::AuthorizationStatus::AuthorizedAlways);
}

TEST_F(WifiLocationTest, ASavedDenialOrRestrictionKeepsTheBundleDenied) {
    for (auto s : {loc::AuthorizationStatus::Restricted, loc::AuthorizationStatus::Denied}) {
        SCOPED_TRACE(static_cast<int>(s));
        // Written straight to the store, so the case does not depend on initialize() or on the
        // user's current choice.
        QRMPersistentProperties::setUInt32(kWifiCallingLocationAuthorizationKey, static_cast<uint32_t>(s));
        wifi_->setVoWiFiServiceStatus(true);
        // The saved value is used up, yet the bundle stays withheld: turning the service on must
        // not turn a Restricted or Denied status into consent.
        EXPECT_TRUE(loc::LocationManager::isAuthorizationWithheld(kWifiCallingLocationBundle));
        EXPECT_FALSE(saved());
    }
    EXPECT_EQ(authorizationStatusName(2), "Denied");
    EXPECT_EQ(authorizationStatusName(3), "Allowed (3)");
}

TEST_F(WifiLocationTest, OnlyFreshAccurateFixesAreKeptAndSignalled) {
    boost::signals2::scoped_connection connection = event::global::wifiLocationAvailable.connect(
        [this](double la, double lo) { fixes.emplace_back(la, lo); });
    auto manager = loc::LocationManager::create("test.fixes");
    const double now = kestros::time::absoluteTime();
    // The default integrity equals the lowest level the manager asks for at first, so the cases
    // below differ only in age and accuracy.
    auto fix = [&](double age, double accuracy, int integrity = loc::kLocationIntegrityLowest) {
        // The third argument is the accuracy in metres; a negative one marks the coordinate as
        // invalid.
        loc::Location l = loc::Location::make(1, 2, accuracy);
        l.timestamp = now - age;
        l.integrity = integrity;
        return l;
    };
    // Pins both limits. An age of 60.9 s counts as 60 whole seconds and passes, while 61 s in
    // either direction is stale. An accuracy of exactly 1000 m passes and 1000.5 m does not.
    struct Case {
        const char* name;
        loc::Location location;
        bool used;
    } cases[] = {
        {"61 s old", fix(61, 10), false},
        {"61 s ahead", fix(-61, 10), false},
        {"60.9 s old", fix(60.9, 10), true},
        {"exactly 1000 m", fix(0, 1000), true},
        {"over 1000 m", fix(0, 1000.5), false},
        {"invalid coordinate", fix(0, -1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixes.clear();
        // The leading 5000 m fix would be refused by itself, so a signal can come only from the
        // last one.
        wifi_->locationManagerDidUpdateLocations(*manager, {fix(0, 5000), c.location});  // the last one counts
        EXPECT_EQ(fixes.size(), c.used ? 1u : 0u);
    }
    // Raises the wanted integrity above what the fix carries, so a fix that is both fresh and
    // accurate to 10 m is still refused.
    wifi_->setDesiredIntegrity(loc::kLocationIntegrityHigh);
    fixes.clear();
    wifi_->locationManagerDidUpdateLocations(*manager, {fix(0, 10)});
    EXPECT_TRUE(fixes.empty());
    EXPECT_TRUE(logged("WifiLocation not of desired accuracy and integrity"));
    // A fix is still held after that refusal. Once services are off the copy comes back empty,
    // whether or not a fix was stored before.
    ASSERT_TRUE(wifi_->copyLastKnownLocation());
    loc::SimulatedLocation::shared().setEnabled(false);
    EXPECT_FALSE(wifi_->copyLastKnownLocation());
}

TEST_F(WifiLocationTest, FailuresAndDenialsStopTheUpdates) {
    // Only fills the manager argument of the callbacks. They are called directly, so their effects
    // can be checked without a drain.
    auto manager = loc::LocationManager::create("test.failures");
    wifi_->startLocationUpdates();
    EXPECT_TRUE(wifi_->locationRequested());
    wifi_->startLocationUpdates();
    EXPECT_TRUE(logged("WifiLocation update already enabled"));

    // An unknown location is recoverable, so the request stays active. The denial that follows
    // ends it and sets the denied flag.
    wifi_->locationManagerDidFailWithError(*manager, kestros::Error(loc::kLocationErrorDomain, loc::kLocationErrorLocationUnknown));
    EXPECT_TRUE(wifi_->locationRequested());
    wifi_->locationManagerDidFailWithError(*manager, kestros::Error(loc::kLocationErrorDomain, loc::kLocationErrorDenied));
    EXPECT_FALSE(wifi_->locationRequested());
    EXPECT_TRUE(wifi_->isLocationServiceDenied());
    wifi_->locationManagerDidFailWithError(*manager, kestros::Error(loc::kLocationErrorDomain, loc::kLocationErrorLocationUnknown));
    EXPECT_TRUE(wifi_->isLocationServiceDenied()) << "a recoverable error does not clear it";

    // Without this start the request flag would already be false from the denial above, and the
    // check after the authorisation change would show nothing.
    wifi_->startLocationUpdates();
    wifi_->locationManagerDidChangeAuthorizationStatus(*manager, loc::AuthorizationStatus::Denied);
    EXPECT_FALSE(wifi_->isLocationServiceAuthorized());
    EXPECT_FALSE(wifi_->locationRequested());
    wifi_->locationManagerDidChangeAuthorizationStatus(*manager, loc::AuthorizationStatus::Restricted);
    EXPECT_TRUE(wifi_->isLocationServiceAuthorized()) << "only a denial counts";

    loc::SimulatedLocation::shared().setEnabled(false);
    wifi_->startLocationUpdates();
    EXPECT_TRUE(logged("WifiLocation services are disabled"));
    EXPECT_FALSE(wifi_->locationRequested());

    // Registration is made under the bundle's path, and exactly one client is expected.
    wifi_->registerWifiCallingEntity();
    EXPECT_EQ(loc::SimulatedLocation::shared().registeredClients(),
              std::vector<std::string>{kWifiCallingLocationBundle});
}

// ---- home country -----------------------------------------------------------------------------

class HomeCountryTest : public LocationTest {
protected:
    void SetUp() override {
        LocationTest::SetUp();
        const std::string dir = CarrierBundleHandler::instance().getDefaultBundleDirectory();
        ASSERT_TRUE(kestros::root::createDirectories(dir));
        // The table lists one country with two MCCs. Its key is lower case while the helper
        // answers "US", so the lookup has to ignore case.
        ASSERT_TRUE(kestros::plist::writeFile(
                        dir + "/ISO2MCC.plist",
                        kestros::plist::Value::dictionary({{"us", kestros::plist::Value::array({"310", "311"})}}),
                        kestros::plist::Format::Xml)
                        .ok());
        // Fired after the file is written, so that a handler which reads the table on this event
        // finds it.
        event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange);
    }
};

// False needs full evidence: a known country and a home MCC that is not in its list. With "US",
// 311 is in the list and gives true, while 234 is not and gives false. An empty value on either
// side gives true.
TEST_F(HomeCountryTest, ComparesTheHomeMccWithTheCurrentCountryAndAnswersTrueWhenInDoubt) {
    struct Case {
        const char* name;
        bool helper;
        const char* code;
        const char* homeMcc;
        bool expected;
    };
    const Case cases[] = {
        {"home mcc listed for the capitalised code", true, "US", "311", true},
        {"home mcc of another country", true, "US", "234", false},
        {"empty home mcc", true, "US", "", true},
        {"empty country code", true, "", "234", true},
        {"no helper", false, "US", "234", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.helper) mobileHelper().countryCode = c.code;
        SubscriberUtility::setInstance(std::make_shared<FixedSubscriber>(c.homeMcc));
        EXPECT_EQ(isInHomeCountry(), c.expected);
    }
}

// 234 is the home MCC that gave false for "US" above, so the true here is owed to the helper's
// error and not to a match.
TEST_F(HomeCountryTest, AHelperErrorCountsAsHome) {
    mobileHelper().setResponder([](const Received& request, Reply& reply) {
        if (request.id != tvnhelper::kCopyCurrentCountryCode) return Action::Default;
        reply.body = FakeHelper::errorBody(5);
        return Action::Reply;
    });
    SubscriberUtility::setInstance(std::make_shared<FixedSubscriber>("234"));
    EXPECT_TRUE(isInHomeCountry());
    EXPECT_TRUE(logged("isInHomeCountry: Got error getting country code 5"));
}

// ---- the general location manager ---------------------------------------------------------------

TEST(MapLocationError, NamesTheKnownPairs) {
    EXPECT_EQ(mapLocationError("kLocationErrorDomain", 0), "kFNKErrorUnknownLocation");
    EXPECT_EQ(mapLocationError("kPosixErrorDomain", 1), "kFNKErrorNotPermitted");
    EXPECT_EQ(mapLocationError("kPosixErrorDomain", 60), "kFNKErrorTimeout");
    EXPECT_EQ(mapLocationError("kLocationErrorDomain", 1), "kFNKErrorUnknown");
    EXPECT_EQ(mapLocationError("kPosixErrorDomain", 0), "kFNKErrorUnknown");
}

TEST_F(LocationTest, ManagerKeepsTheLastLocationAndReportsIt) {
    auto m = FNKLocationManager::sharedManager();
    m->startLocationUpdates();
    EXPECT_TRUE(m->locationRequested());
    // Delivery reaches the manager through a queue, so its state and the update signal are checked
    // only after the drain.
    loc::SimulatedLocation::shared().deliverLocation(10, 20);
    drain();
    EXPECT_TRUE(m->locationAvailable());
    ASSERT_TRUE(m->copyLastKnownLocation());
    EXPECT_EQ(m->copyLastKnownLocation()->coordinate.latitude, 10);
    EXPECT_EQ(updates, std::vector<double>{30});

    // A recoverable error is still reported to listeners; it just does not end the request.
    loc::SimulatedLocation::shared().deliverError("kLocationErrorDomain", 0);
    drain();
    EXPECT_TRUE(m->locationRequested()) << "a code-0 error keeps the updates running";
    EXPECT_TRUE(logged("Skipping recoverable error"));

    // A failure with no error object gets the same name as the code-0 error, but it stops the
    // updates and clears availability. The two equal entries in errors come from these two
    // deliveries.
    loc::SimulatedLocation::shared().deliverErrorWithoutObject();
    drain();
    EXPECT_FALSE(m->locationRequested());
    EXPECT_FALSE(m->locationAvailable());
    EXPECT_EQ(errors, (std::vector<std::string>{"kFNKErrorUnknownLocation", "kFNKErrorUnknownLocation"}));
}

TEST_F(LocationTest, ManagerFollowsAuthorisationChanges) {
    auto m = FNKLocationManager::sharedManager();
    m->startLocationUpdates();
    drain();
    // Drops anything reported by the start, so that the list below holds only what the
    // authorisation change caused.
    errors.clear();
    loc::SimulatedLocation::shared().setAuthorization(kFonikaBundleIdentifier,
                                                      loc::AuthorizationStatus::AuthorizedWhenInUse);
    drain();
    // Two separate results: when-in-use counts as authorised, yet the updates stop and listeners
    // are told it is not permitted.
    EXPECT_TRUE(m->isLocationServiceAuthorized());
    EXPECT_FALSE(m->locationRequested()) << "when-in-use still stops the updates";
    EXPECT_EQ(errors, std::vector<std::string>{"kFNKErrorNotPermitted"});

    loc::SimulatedLocation::shared().setAuthorization(kFonikaBundleIdentifier, loc::AuthorizationStatus::Restricted);
    drain();
    // Stricter than the Wi-Fi calling manager, which still counts Restricted as authorised.
    EXPECT_FALSE(m->isLocationServiceAuthorized());

    loc::SimulatedLocation::shared().setAuthorization(kFonikaBundleIdentifier, loc::AuthorizationStatus::Denied);
    drain();
    EXPECT_FALSE(m->isLocationServiceAuthorized());

    // The earlier changes may have left errors behind; clearing them shows that the return to
    // AuthorizedAlways reports none.
    errors.clear();
    loc::SimulatedLocation::shared().setAuthorization(kFonikaBundleIdentifier,
                                                      loc::AuthorizationStatus::AuthorizedAlways);
    drain();
    EXPECT_TRUE(m->isLocationServiceAuthorized());
    EXPECT_TRUE(errors.empty());
}

TEST_F(LocationTest, DisabledServicesNeitherStartUpdatesNorGiveALocation) {
    // Services go off before the test first asks for the shared manager, so it never sees them
    // enabled here.
    loc::SimulatedLocation::shared().setEnabled(false);
    auto m = FNKLocationManager::sharedManager();
    m->startLocationUpdates();
    EXPECT_FALSE(m->locationRequested());
    EXPECT_TRUE(logged("Location services are disabled"));
    EXPECT_FALSE(m->copyLastKnownLocation());
}

}  // namespace
