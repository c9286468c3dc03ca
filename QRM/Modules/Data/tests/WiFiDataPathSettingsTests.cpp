// The Wi-Fi data path: settings per kind, the preferred link and the activation metric.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

// The data service side of a second driver, to see what the driver hands over.
struct RecordingObserver : DataDriverObserver {
    explicit RecordingObserver(kestros::dispatch::QueuePtr q) : queue(std::move(q)) {}
    // Answers as a kind that was activating would: bring it up again when its settings moved.
    bool setDataSettingsForConnection(const TechDataDriverInterface*, DataConnectionType type,
                                      const std::shared_ptr<DataSettings>& s, bool& changed) override {
        const bool moved = s && s != settings[type];
        changed = s != settings[type];
        settings[type] = s;
        return moved;
    }
    void pdpContextDownCheck() override {}
    kestros::dispatch::QueuePtr getQueue() const override { return queue; }
    bool isConnectionTypeSupported(DataConnectionType type) const override { return unsupported.count(type) == 0; }
    void reactivateConnection(DataConnectionType type) override { reactivated.push_back(type); }

    kestros::dispatch::QueuePtr queue;
    std::map<DataConnectionType, std::shared_ptr<DataSettings>> settings;
    std::string getCellularInternetInterfaceName() override { return cellularInterface; }
    std::set<DataConnectionType> unsupported;
    std::vector<DataConnectionType> reactivated;
    std::string cellularInterface;
};

TEST_F(WiFiDataPathTest, SetupHandsEachKindItsSettingsOnceAndReactivatesOnlyWhatMoved) {
    RecordingObserver observer(controller().getQueue());
    observer.unsupported = {kDataConnectionMMS};
    std::unique_ptr<TechDataDriver> second;
    onQueue([&] {
        second = std::make_unique<TechDataDriver>(observer, 2);
        second->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
    });
    drain();
    EXPECT_FALSE(observer.settings[kDataConnectionMMS]) << "a kind the data service does not offer gets none";
    EXPECT_TRUE(logged("kDataConnectionMMS is configured but not supported at this moment"));
    ASSERT_TRUE(observer.settings[kDataConnectionIM]);
    ASSERT_TRUE(observer.settings[kDataConnectionInternet]);
    EXPECT_EQ(observer.settings[kDataConnectionIM]->getPdpId(), 1);
    EXPECT_EQ(observer.settings[kDataConnectionInternet]->getPdpId(), 0);
    const size_t first = observer.reactivated.size();
    EXPECT_EQ(std::count(observer.reactivated.begin(), observer.reactivated.end(), kDataConnectionIM), 1);
    EXPECT_EQ(std::count(observer.reactivated.begin(), observer.reactivated.end(), kDataConnectionMMS), 0);
    EXPECT_EQ(second->getWiFiAppTypes(), (std::set<int32_t>{kiRatTypeData, kiRatTypeVoice}));
    onQueue([&] { second->refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    EXPECT_EQ(observer.reactivated.size(), first) << "nothing moved, nothing to bring up again";
    onQueue([&] {
        second->shutdown();
        second.reset();
    });
    drain();
}

// The carrier's preferred technology, at home and roaming.
struct PreferredModeCase {
    const char* name;
    Value policies;
    bool home;
    int32_t mode;
};

class PreferredModeTest : public WiFiDataPathTest, public ::testing::WithParamInterface<PreferredModeCase> {};

TEST_P(PreferredModeTest, CellularWhateverItsCaseGivesTwo) {
    const PreferredModeCase& c = GetParam();
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", c.policies}}));
    int32_t mode = -1;
    onQueue([&] {
        driver().setInHomeCountry(c.home);
        mode = driver().getHOPreferredMode();
        driver().setInHomeCountry(true);
    });
    EXPECT_EQ(mode, c.mode);
    setTechSettingsForTests(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferredModeTest,
    ::testing::Values(
        PreferredModeCase{"HomeCellular", Value::dictionary({{"PreferredTechnology", "CeLLular"}}), true, 2},
        PreferredModeCase{"HomeWifi", Value::dictionary({{"PreferredTechnology", "WiFi"}}), true, 0},
        PreferredModeCase{"RoamingReadsItsOwnKey", Value::dictionary({{"PreferredTechnology", "cellular"}}), false, 0},
        PreferredModeCase{"RoamingCellular", Value::dictionary({{"PreferredTechnologyRoaming", "cellular"}}), false, 2},
        PreferredModeCase{"NoKey", Value::dictionary({}), true, 0}),
    [](const ::testing::TestParamInfo<PreferredModeCase>& info) { return std::string(info.param.name); });

TEST_F(WiFiDataPathTest, TheServedApplicationTypesAreSubscribedWithThePreferredLink) {
    startLinkPreference(controller().getQueue());
    drain();
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", Value::dictionary({{"PreferredTechnology", "cellular"}})}}));
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    EXPECT_TRUE(logged("with app Types (0:2 1:2 )"));
    onQueue([&] { driver().addiRatAppTypes({kiRatTypeDrumvelCall}); });
    drain();
    EXPECT_TRUE(logged("with app Types (0:2 1:2 2:2 )"));
    onQueue([&] { driver().removeiRatAppTypes({kiRatTypeDrumvelCall, kiRatTypeVoice}); });
    drain();
    EXPECT_EQ(loggedCount("with app Types (0:2 1:2 )"), 2u) << "voice is still served by the Wi-Fi settings";
    setTechSettingsForTests(std::nullopt);
}

TEST_F(WiFiDataPathTest, LeavingTheHomeCountryResubscribesWithTheRoamingPreference) {
    startLinkPreference(controller().getQueue());
    drain();
    setTechSettingsForTests(
        Value::dictionary({{"iRatPolicies", Value::dictionary({{"PreferredTechnologyRoaming", "cellular"}})}}));
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    EXPECT_TRUE(logged("with app Types (0:0 1:0 )"));
    event::global::inHomeCountryUpdate.fire({true, false}, {DataMode{}, DataMode{}});
    drain();
    EXPECT_TRUE(logged("with app Types (0:2 1:2 )")) << "roaming prefers cellular";
    const size_t subscriptions = loggedCount("with app Types");
    event::global::inHomeCountryUpdate.fire({false, false}, {DataMode{}, DataMode{}});
    drain();
    EXPECT_EQ(loggedCount("with app Types"), subscriptions) << "no change, no new subscription";
    event::global::inHomeCountryUpdate.fire({false, true}, {DataMode{}, DataMode{}});
    drain();
    setTechSettingsForTests(std::nullopt);
}

TEST_F(WiFiDataPathTest, SetupAsksForTheAvailabilityToBeRecalculated) {
    std::vector<std::string> reasons;
    auto c = event::data::recalculateConnectionAvailability.connect([&](bool, const char* why) { reasons.push_back(why); });
    onQueue([&] { driver().setupConfiguration(); });
    c.disconnect();
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Tech setup reconfigured"), reasons.end());
}

TEST_F(WiFiDataPathTest, TheEpdgOverCellularIsResolvedOnTheDataServicesCellularInterface) {
    RecordingObserver observer(controller().getQueue());
    observer.cellularInterface = "pdp_ip0";
    HostResolver::setTable({{"epdg.example", {{"192.0.2.10"}, 0ms, 0}}});
    std::unique_ptr<TechDataDriver> second;
    bool waiting = false;
    onQueue([&] {
        second = std::make_unique<TechDataDriver>(observer, 2);
        second->getResolvedAddress("epdg.example", 0, false, waiting);
    });
    drain();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(logged("start resolving ePDG domain name epdg.example"));
    EXPECT_FALSE(logged("No interface to resolve ePDG epdg.example"));
    EXPECT_EQ(second->getHeldePDGAddress(), "192.0.2.10");
    onQueue([&] {
        second->shutdown();
        second.reset();
    });
    drain();
}

TEST_F(WiFiDataPathTest, ADriverWithoutContextsCompletesLowPowerAtOnce) {
    RecordingObserver observer(controller().getQueue());
    std::unique_ptr<TechDataDriver> empty;
    std::vector<bool> results;
    bool later = true;
    onQueue([&] {
        empty = std::make_unique<TechDataDriver>(observer, 0);
        EXPECT_EQ(empty->getContext(0), nullptr);
        later = empty->enterLowPower([&](bool ok) { results.push_back(ok); });
    });
    EXPECT_FALSE(later);
    EXPECT_EQ(results, std::vector<bool>{true});
    onQueue([&] {
        empty->shutdown();
        empty.reset();
    });
    drain();
}

TEST_F(WiFiDataPathTest, ActivationIsMeasuredOnce) {
    kestros::metrics::recorder().clear();
    activateInternet();
    ASSERT_TRUE(up(0));
    std::vector<Value> records;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == TechDataDriver::kActivationMetricId) records.push_back(r.payload);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getInt("pdpId"), 0);
    EXPECT_EQ(records[0].getString("reason"), "Telvane");
}

}  // namespace

#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"

namespace {

using namespace wifidatatest;

class NAISelectionTest : public WiFiDataPathTest {
protected:
    // The persistent properties outlive a test in this process: each test starts as a fresh device.
    void SetUp() override {
        WiFiDataPathTest::SetUp();
        QRMPersistentProperties::instance().erase(kNAISourceKey);
    }
    void TearDown() override {
        QRMPersistentProperties::instance().erase(kNAISourceKey);
        Mardel_CellProfile::instance().delProfile();
        CarrierSettings::getInstance()->unloadAll();
        WiFiDataPathTest::TearDown();
    }
    void carrierBundle(Value bundle) {
        const auto path = root() / "nai-carrier.plist";
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    }
    static std::string source() {
        std::string value;
        QRMPersistentProperties::getString(kNAISourceKey, value);
        return value;
    }
};

TEST_F(NAISelectionTest, OnlyTheExactStandardNameSelectsTheStandardSource) {
    EXPECT_EQ(NAISelector::instance(), NAISelector::instance());
    EXPECT_TRUE(NAISelector::instance()->setNAISelection("standard"));
    EXPECT_EQ(source(), "standard");
    EXPECT_FALSE(isNAISourceCustom());
    EXPECT_TRUE(logged("setNAISelection: standard"));
    EXPECT_TRUE(NAISelector::instance()->setNAISelection("Standard"));
    EXPECT_EQ(source(), "custom");
    EXPECT_TRUE(isNAISourceCustom());
    EXPECT_EQ(getNAIDefault(), "standard");
}

TEST_F(NAISelectionTest, TheSelectedConfigurationFollowsTheSource) {
    const Value nais = Value::array({Value::dictionary({{"name", "first"}}), Value::dictionary({{"name", "second"}})});
    carrierBundle(Value::dictionary({{"AllowNAISelection", 1}, {"nais", nais}}));
    EXPECT_FALSE(isNAISelectionAllowed()) << "a number is not a boolean";
    EXPECT_EQ(copySelectedNAIConfiguration(), nais[0]) << "a fresh device counts as standard";
    getNAISelection().setNAISelection("mine");
    EXPECT_EQ(copySelectedNAIConfiguration(), std::nullopt) << "custom without a profile gives none, not the bundle's";
    const Value profile = Value::dictionary({{"apns", Value::array({})}});
    ASSERT_TRUE(Mardel_CellProfile::instance().addProfile(profile));
    EXPECT_EQ(copySelectedNAIConfiguration(), profile);
    carrierBundle(Value::dictionary({{"AllowNAISelection", true}, {"nais", Value::array({})}}));
    EXPECT_TRUE(isNAISelectionAllowed());
    getNAISelection().setNAISelection("standard");
    EXPECT_EQ(copySelectedNAIConfiguration(), std::nullopt) << "an empty list gives none";
}

}  // namespace

#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"

namespace {

using namespace wifidatatest;

TEST_F(WiFiDataPathTest, TheFirstSimRecordTellsWhetherTheSimIsReady) {
    std::vector<std::string> reasons;
    auto c = event::data::recalculateConnectionAvailability.connect([&](bool, const char* why) { reasons.push_back(why); });
    SubscriberInfo ready;
    ready.state = subscriber::kSimStateReady;
    SubscriberInfo absent;
    bool withoutSource = false;
    onQueue([&] {
        driver().handleSimsChanged({});
        driver().handleSimsChanged({ready, absent});
        driver().handleSimsChanged({ready});
        TechDataDriver::setSubscriberSource(nullptr);
        withoutSource = driver().isSimReady();
        TechDataDriver::setSubscriberSource([] { return TechSubscriber{true, kImsi, "310", "26", kImpi}; });
    });
    c.disconnect();
    EXPECT_TRUE(logged("empty sim info."));
    EXPECT_TRUE(logged("SIM state changed to Ready"));
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), std::string("SIM State Changed")), 1) << "only a change counts";
    EXPECT_TRUE(withoutSource);
    onQueue([&] { driver().handleSimsChanged({absent}); });
    EXPECT_TRUE(logged("SIM state changed to NOT Ready"));
}

TEST_F(WiFiDataPathTest, BlacklistedAppEntriesAreReadFromTheirDictionaries) {
    const Value list = Value::array({Value::dictionary({{"bundleID", "com.quillon.Visoral"}, {"dataAllowed", false}}),
                                     Value::dictionary({{"bundleID", "com.example.maps"}}),
                                     Value::dictionary({{"dataAllowed", false}}), Value("odd")});
    const TechDataDriver::AppSwitches apps = TechDataDriver::readBlacklistedApps(list);
    EXPECT_EQ(apps, (TechDataDriver::AppSwitches{{"com.quillon.Visoral", false}, {"com.example.maps", true}}));
    EXPECT_TRUE(TechDataDriver::readBlacklistedApps(Value("not a list")).empty());
}

}  // namespace
