// The assistant-data record: when the first one is built, what goes into it, which changes build
// a new one, and its anchor.
#include <gtest/gtest.h>

#include "kestros/contacts/ContactStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/af/AFPreferences.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

namespace {

namespace mdm = kestros::prefs::mdm;
namespace prefs = kestros::prefs;
namespace vco = kestros::vco;
using kestros::plist::Value;
using namespace std::chrono_literals;

struct Recorder : VLDDezuzuzuzAataManagerObserver {
    std::vector<std::shared_ptr<vco::VCOSetDezuzuzuzAata>> records;
    void dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(VLDDezuzuzuzAataManager&,
                                                    const std::shared_ptr<vco::VCOSetDezuzuzuzAata>& data) override {
        records.push_back(data);
    }
};

// The call services daemon's capabilities service: answers with its state, pushes a new one.
class FakeCallCapabilities : public DWXCallCapabilitiesQPCServer, public kestros::qpc::ListenerDelegate {
public:
    DWXCallCapabilitiesState state;
    std::vector<kestros::qpc::ObjectConnection::Ptr> clients;
    std::weak_ptr<FakeCallCapabilities> self;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(callCapabilitiesServerQPCInterface());
        c->setExportedObject<DWXCallCapabilitiesQPCServer>(std::shared_ptr<DWXCallCapabilitiesQPCServer>(self.lock(), this));
        c->setRemoteObjectInterface(callCapabilitiesClientQPCInterface());
        c->resume();
        clients.push_back(c);
        return true;
    }
    void push(const DWXCallCapabilitiesState& s) {
        state = s;
        for (auto& c : clients)
            c->remoteObjectProxy<DWXCallCapabilitiesQPCClient>().call<&DWXCallCapabilitiesQPCClient::capabilityStateUpdated>(
                state.toPlist());
    }
    void callCapabilitiesState(std::function<void(Value)> reply) override { reply(state.publiclyAccessibleCopy().toPlist()); }
    void setWiFiCallingEnabled(bool) override {}
    void setVoLTECallingEnabled(bool) override {}
    void setDrumvelCallingEnabled(bool) override {}
    void setRelayCallingEnabled(bool) override {}
    void setDrumvelCallingAllowedOnSecondaryDeviceWithID(bool, std::string) override {}
    void setDrumvelCallingAllowedOnDefaultPairedDevice(bool) override {}
    void setRelayCallingEnabledForDeviceWithID(bool, std::string) override {}
    void invalidateAndRefreshWiFiCallingProvisioningURL() override {}
    void invalidateAndRefreshDrumvelCallingProvisioningURL() override {}
    void requestPinFromPrimaryDevice() override {}
    void cancelPinRequestFromPrimaryDevice() override {}
};

DWXCallCapabilitiesState callCapabilities(bool hosting, bool displaying, bool relayCalling) {
    DWXCallCapabilitiesState s;
    s.supportsHostingTelephonyCalls = hosting;
    s.supportsDisplayingTelephonyCalls = displaying;
    s.relayCallingEnabled = relayCalling;
    s.pairedDeviceExists = relayCalling;
    return s;
}

class AssistantDataTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        prefs::setAppValue("QuillonLocale", Value("de_CH"), prefs::kAnyApplication);
        // The geo configuration found the country before: the first answer has it.
        prefs::setAppValue(kVLDGeoCountryCodeKey, Value("CH"), kVLDGeoDomain);
    }
    // The manager with an observer, first fetches done.
    VLDDezuzuzuzAataManager& start() {
        auto& m = VLDDezuzuzuzAataManager::sharedDataManager();
        m.addObserver(recorder);
        drain();
        return m;
    }
    std::shared_ptr<vco::VCOSetDezuzuzuzAata> last() {
        EXPECT_FALSE(recorder->records.empty());
        return recorder->records.empty() ? nullptr : recorder->records.back();
    }
    size_t count() const { return recorder->records.size(); }
    bool logged(const std::string& text) { return logs().contains(text); }
    void writeWeather(const Value& v) {
        auto path = kestros::root::path(kVLDWeatherPreferencesPath);
        std::filesystem::create_directories(path.parent_path());
        auto bytes = kestros::plist::encodeBinary(v);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }

    // The call services daemon, reached over the in-process transport.
    void serveCallCapabilities(const DWXCallCapabilitiesState& initial) {
        kestros::qpc::testing::useInProcessTransport(true);
        callService = std::make_shared<FakeCallCapabilities>();
        callService->self = callService;
        callService->state = initial;
        callListener = kestros::qpc::ObjectListener::forService(DWXCallCapabilitiesServiceName);
        ASSERT_TRUE(callListener);
        callListener->setDelegate(callService);
        callListener->resume();
    }
    void TearDown() override {
        DWXCallCapabilities::resetForTests();
        if (callListener) callListener->invalidate();
        drain();
        DeviceTest::TearDown();
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<FakeCallCapabilities> callService;
    kestros::qpc::ObjectListener::Ptr callListener;
};

const std::vector<std::string> kTelephony = {vco::VCODeviceCapabilityTelephonyValue};

struct TelephonyCase {
    const char* name;
    DWXCallCapabilitiesState state;
    std::vector<std::string> expected;
};

void PrintTo(const TelephonyCase& c, std::ostream* os) { *os << c.name; }

class AssistantDataTelephonyTest : public AssistantDataTest, public ::testing::WithParamInterface<TelephonyCase> {};

TEST_P(AssistantDataTelephonyTest, TheTelephonyCapabilityIsWhatTheCallServicesSay) {
    ASSERT_NO_FATAL_FAILURE(serveCallCapabilities(GetParam().state));
    start();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(last()->deviceCapabilities(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CallServices, AssistantDataTelephonyTest,
    ::testing::Values(TelephonyCase{"HostsCalls", callCapabilities(true, false, false), kTelephony},
                      TelephonyCase{"ShowsThePhonesCalls", callCapabilities(false, true, true), kTelephony},
                      TelephonyCase{"RelayCallingOff", callCapabilities(false, true, false), {}},
                      TelephonyCase{"Neither", callCapabilities(false, false, false), {}}),
    [](const ::testing::TestParamInfo<TelephonyCase>& info) { return std::string(info.param.name); });

TEST_F(AssistantDataTest, AChangeTheCallServicesPushReachesTheRecordAndNoOtherBuildsOne) {
    ASSERT_NO_FATAL_FAILURE(serveCallCapabilities(callCapabilities(false, true, true)));
    start();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(last()->deviceCapabilities(), kTelephony);
    // The phone goes away: relayed calls stop.
    callService->push(callCapabilities(false, true, false));
    drain();
    EXPECT_TRUE(logged("Got supports telelphony calls changed notification, updating assistant data"));
    ASSERT_EQ(count(), 2u);
    EXPECT_TRUE(last()->deviceCapabilities().empty());
    // A new state with the same answer builds nothing.
    auto same = callCapabilities(false, true, false);
    same.wiFiCallingCurrentlyAvailable = true;
    callService->push(same);
    drain();
    EXPECT_EQ(count(), 2u);
    callService->push(callCapabilities(false, true, true));
    drain();
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(last()->deviceCapabilities(), kTelephony);
}

TEST_F(AssistantDataTest, NothingIsBuiltWithoutCountryGeoAnswerOrVoiceEvenAfterTheTimeOut) {
    // The geo answer comes on the main queue; hold it back.
    kestros::dispatch::Queue::main()->suspend();
    auto& m = VLDDezuzuzuzAataManager::sharedDataManager();
    m.addObserver(recorder);
    drain();
    advance(kVLDInitialFetchTimeout);
    EXPECT_TRUE(logged("Initial fetch took too long, timing out."));
    EXPECT_EQ(count(), 0u);
    kestros::dispatch::Queue::main()->resume();
    drain();
    ASSERT_EQ(count(), 1u) << "the first geo answer allows it";
    EXPECT_TRUE(logged("Updating country configuration for assistant data"));
}

// No country stored yet: the manager's answer has none and asks the country configuration for an
// update, which works it out from the region setting; the code comes through the country-changed
// notification, so the first record goes without it and the next one carries it.
TEST_F(AssistantDataTest, WithoutAStoredCountryTheRegionSettingGivesTheRecordsCountry) {
    ASSERT_TRUE(prefs::setAppValue(kVLDGeoCountryCodeKey, std::nullopt, kVLDGeoDomain));
    // The other fetches first: the geo answer, on the main queue, is the last of them.
    kestros::dispatch::Queue::main()->suspend();
    start();
    EXPECT_EQ(count(), 0u);
    kestros::dispatch::Queue::main()->resume();
    drain();
    EXPECT_TRUE(logged("No country code yet; asking the country configuration to update its providers"));
    EXPECT_TRUE(logged("Got country code changed notification, updating assistant data"));
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(recorder->records[0]->countryCode(), std::nullopt);
    EXPECT_EQ(recorder->records[1]->countryCode(), "CH");
    EXPECT_EQ(prefs::copyAppValue(kVLDGeoCountryCodeKey, kVLDGeoDomain), Value("CH"));
    EXPECT_EQ(VLDPreferences::sharedPreferences().countryCode(), "CH");
}

TEST_F(AssistantDataTest, TheFirstRecordWaitsForTheFetchesAndCarriesTheDevicesSettings) {
    kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
    prefs::setAppValue(kVLDGeoCountryCodeKey, Value("CH"), kVLDGeoDomain);
    prefs::setAppValue(kestros::wlx::WLXUIInvertUIKey, Value(true), kestros::wlx::WLXUIPeltoDomain);
    prefs::setAppValue(kestros::wlx::WLXUIWornOnRightWristKey, Value(true), kestros::wlx::WLXUIPeltoDomain);
    prefs::setAppValue(kVLDVoiceTriggerEnabledKey, Value(true), kVLDVoiceTriggerDomain);
    prefs::setAppValue(kVLDDemoSettingsStoreDemoModeKey, Value(true), kVLDDemoSettingsDomain);
    kestros::af::AFVoiceInfo voice(std::string("de-CH"), 2, false, std::string("Mila"), 2, std::nullopt, std::string("7.1"));
    VLDPreferences::sharedPreferences().setOutputVoice(voice);
    auto& m = VLDDezuzuzuzAataManager::sharedDataManager();
    m.addObserver(recorder);
    drain();
    ASSERT_EQ(count(), 1u) << "one record once all five fetches are in, none before";
    auto r = last();
    EXPECT_EQ(r->countryCode(), "CH");
    EXPECT_EQ(VLDPreferences::sharedPreferences().countryCode(), "CH") << "the geo answer is kept";
    EXPECT_EQ(r->region(), "de_CH");
    EXPECT_EQ(r->timeZoneId(), "UTC");
    EXPECT_FALSE(r->hasProperty("twentyFourHourTimeDisplay"));
    EXPECT_FALSE(r->hasProperty("parentalRestrictions"));
    EXPECT_EQ(r->allowUserGeneratedContent(), 0) << "only an explicit yes allows it";
    EXPECT_FALSE(r->mediaPlayerExplicitContentDisallowed()) << "nothing restricts explicit content";
    ASSERT_TRUE(r->ttsVoice());
    EXPECT_EQ(r->ttsVoice()->name(), "Mila");
    EXPECT_EQ(r->ttsVoice()->gender(), 2);
    EXPECT_EQ(r->ttsVoice()->quality(), 2);
    ASSERT_TRUE(r->vantleData());
    EXPECT_FALSE(r->vantleData()->configuredForLeftWrist());
    EXPECT_EQ(r->vantleData()->interfaceOrientation(), vco::VCOVantleInterfaceOrientationPortraitUpsideDownValue);
    EXPECT_EQ(r->voiceTriggerEnabled(), 1);
    EXPECT_TRUE(r->storeDemoMode());
    EXPECT_EQ(r->temperatureUnit(), vco::VCOTemperatureUnitCelsiusValue);
    EXPECT_FALSE(r->hasProperty("fullStorefrontId"));
    EXPECT_EQ(r->userInterfaceIdiom(), vco::VCOUserInterfaceIdiomPhoneValue);
    ASSERT_TRUE(r->anchor());
    EXPECT_EQ(r->anchor()->size(), 40u);
    EXPECT_EQ(r->anchor(), VLDDezuzuzuzAataAnchor(*r));
}

TEST_F(AssistantDataTest, TheTimeOutBuildsAgainWhenTheFetchesCameFirst) {
    start();
    ASSERT_EQ(count(), 1u) << "the fetches build the first record";
    EXPECT_FALSE(logged("Initial fetch took too long, timing out."));
    advance(kVLDInitialFetchTimeout);
    EXPECT_TRUE(logged("Initial fetch took too long, timing out."));
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(recorder->records[0]->anchor(), recorder->records[1]->anchor());
}

TEST_F(AssistantDataTest, IdenticalRebuildsShareTheAnchorAndTheClockFormatChangesIt) {
    VLDPreferences::sharedPreferences().setOutputVoice(kestros::af::AFVoiceInfo(std::string("de-CH"), 1, false));
    auto& m = start();
    ASSERT_EQ(count(), 1u);
    // The wrist device speaks in the phone's voice and names its own idiom.
    EXPECT_FALSE(last()->ttsVoice());
    EXPECT_EQ(last()->userInterfaceIdiom(), vco::VCOUserInterfaceIdiomPeltoValue);
    m.requestDezuzuzuzAataUpdate();
    drain();
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(recorder->records[0]->anchor(), recorder->records[1]->anchor());
    prefs::setAppValue("QuillonICUForce24HourTime", Value(true), prefs::kAnyApplication);
    m.requestDezuzuzuzAataUpdate();
    drain();
    EXPECT_EQ(last()->twentyFourHourTimeDisplay(), true);
    EXPECT_NE(last()->anchor(), recorder->records[0]->anchor());
}

TEST_F(AssistantDataTest, TheIdiomFollowsTheDeviceFamily) {
    auto& m = start();
    ASSERT_EQ(count(), 1u);
    struct Case {
        const char* deviceClass;
        const char* idiom;
    };
    for (const auto& c : std::vector<Case>{{"Watch", vco::VCOUserInterfaceIdiomPeltoValue},
                                           {"Phone", vco::VCOUserInterfaceIdiomPhoneValue},
                                           {"Tablet", vco::VCOUserInterfaceIdiomTabletValue},
                                           {"Accessory", vco::VCOUserInterfaceIdiomAccessoryValue}}) {
        kestros::device::setAnswerForTests("DeviceClass", Value(c.deviceClass));
        m.requestDezuzuzuzAataUpdate();
        drain();
        EXPECT_EQ(last()->userInterfaceIdiom(), c.idiom) << c.deviceClass;
    }
}

TEST_F(AssistantDataTest, TheAnchorSkipsItselfAndAbsentValuesButNeverConfusesShiftedText) {
    auto a = vco::VCOSetDezuzuzuzAata::create();
    a->setRegion(std::string("ab"));
    a->setCountryCode(std::string("c"));
    const auto anchor = VLDDezuzuzuzAataAnchor(*a);
    a->setAnchor(std::string("anything"));
    a->setTimeZoneId(std::nullopt);
    EXPECT_EQ(VLDDezuzuzuzAataAnchor(*a), anchor);
    // The same text split another way between two fields is another record.
    auto b = vco::VCOSetDezuzuzuzAata::create();
    b->setRegion(std::string("a"));
    b->setCountryCode(std::string("bc"));
    EXPECT_NE(VLDDezuzuzuzAataAnchor(*b), anchor);
    // So is the same text under another field, or as another type.
    auto c = vco::VCOSetDezuzuzuzAata::create();
    c->setRegion(std::string("abc"));
    auto d = vco::VCOSetDezuzuzuzAata::create();
    d->setCountryCode(std::string("abc"));
    EXPECT_NE(VLDDezuzuzuzAataAnchor(*c), VLDDezuzuzuzAataAnchor(*d));
    auto e = vco::VCOSetDezuzuzuzAata::create();
    e->setVoiceTriggerEnabled(1);
    auto f = vco::VCOSetDezuzuzuzAata::create();
    f->setSpokel(true);
    EXPECT_NE(VLDDezuzuzuzAataAnchor(*e), VLDDezuzuzuzAataAnchor(*f));
}

TEST_F(AssistantDataTest, OnlyRestrictionChangesThatChangeSomethingRebuild) {
    start();
    ASSERT_EQ(count(), 1u);
    // A managed setting the record does not use.
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowVoiceDialing, mdm::kBoolNo));
    drain();
    EXPECT_TRUE(logged("Got effective settings changed notification, updating assistant data"));
    EXPECT_EQ(count(), 1u);

    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowSafari, mdm::kBoolNo));
    drain();
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(last()->parentalRestrictions(),
              (std::vector<std::string>{"com.quillon.ace.websearch#WebSearch", "com.quillon.ace.websearch#WebSitesSearch"}));
    ASSERT_TRUE(mdm::setEffectiveValue(mdm::kRatingMovies, Value::integer(int64_t{300})));
    drain();
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(last()->mediaContentRatingRestrictions()->movieRestriction(), 300);
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowAssistantUserGeneratedContent, mdm::kBoolYes));
    drain();
    EXPECT_EQ(last()->allowUserGeneratedContent(), 1);
    EXPECT_NE(last()->anchor(), recorder->records[0]->anchor());
}

TEST_F(AssistantDataTest, ExplicitContentIsDisallowedOnlyByAnExplicitNo) {
    start();
    ASSERT_EQ(count(), 1u);
    EXPECT_FALSE(last()->mediaPlayerExplicitContentDisallowed());
    struct Case {
        mdm::BoolValue setting;
        bool disallowed;
    };
    for (const auto& c : std::vector<Case>{{mdm::kBoolNo, true}, {mdm::kBoolYes, false}, {mdm::kBoolNo, true}, {mdm::kBoolUnset, false}}) {
        ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowExplicitContent, c.setting));
        drain();
        EXPECT_EQ(last()->mediaPlayerExplicitContentDisallowed(), c.disallowed) << c.setting;
    }
}

TEST_F(AssistantDataTest, ASignificantTimeChangeRereadsTheTimeZone) {
    const auto link = kestros::root::path(kVLDTimeZoneLinkPath);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Zurich", link);
    start();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(last()->timeZoneId(), "Europe/Zurich");
    // The zone is kept until the system says the clock or the zone moved, by the name the shell
    // posts it under.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/usr/share/zoneinfo/America/Halifax", link);
    VLDDezuzuzuzAataManager::sharedDataManager().requestDezuzuzuzAataUpdate();
    drain();
    EXPECT_EQ(last()->timeZoneId(), "Europe/Zurich");
    kestros::notify::notify_post("SignificantTimeChangeNotification");
    drain();
    EXPECT_TRUE(logged("Got timezone changed notification, updating assistant data"));
    EXPECT_EQ(last()->timeZoneId(), "America/Halifax");
}

TEST_F(AssistantDataTest, TheScreenReaderFlagRebuildsOnlyWhenItChanges) {
    auto& m = start();
    ASSERT_EQ(count(), 1u);
    m.setSpokelIsActive(false);
    drain();
    EXPECT_EQ(count(), 1u);
    m.setSpokelIsActive(true);
    drain();
    ASSERT_EQ(count(), 2u);
    EXPECT_TRUE(last()->spokel());
    EXPECT_TRUE(m.spokelIsActive());
}

TEST_F(AssistantDataTest, TheTemperatureUnitFollowsTheWeatherChoiceElseTheLocale) {
    struct Case {
        const char* locale;
        std::optional<Value> weather;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"de_CH", std::nullopt, vco::VCOTemperatureUnitCelsiusValue},
        {"en_US", std::nullopt, vco::VCOTemperatureUnitFahrenheitValue},
        {"en_US", Value::dictionary({{"Celsius", Value(true)}}), vco::VCOTemperatureUnitCelsiusValue},
        {"de_CH", Value::dictionary({{"Celsius", Value(false)}}), vco::VCOTemperatureUnitFahrenheitValue},
        {"en_US", Value::dictionary({{"Other", Value(true)}}), vco::VCOTemperatureUnitFahrenheitValue},
        {"de_CH", Value("not a dictionary"), vco::VCOTemperatureUnitCelsiusValue},
    };
    for (const auto& c : cases) {
        prefs::setAppValue("QuillonLocale", Value(c.locale), prefs::kAnyApplication);
        std::filesystem::remove(kestros::root::path(kVLDWeatherPreferencesPath));
        if (c.weather) writeWeather(*c.weather);
        EXPECT_EQ(VLDPreferredTemperatureUnit(), c.expected) << c.locale;
    }
}

TEST_F(AssistantDataTest, ChangesOfMeCardOrientationAndWeatherBuildNewRecords) {
    auto store = kestros::contacts::ContactStore::open();
    store->addContact({.identifier = "me-1", .fullName = "Ida Brenn", .givenName = "Ida", .familyName = "Brenn"});
    start();
    ASSERT_EQ(count(), 1u);
    EXPECT_TRUE(last()->meCards().empty());

    store->setMeCardIdentifier(std::string("me-1"));
    drain();
    EXPECT_TRUE(logged("Got me card changed notification, updating assistant data"));
    ASSERT_EQ(last()->meCards().size(), 1u);
    EXPECT_EQ(last()->meCards()[0]->firstName(), "Ida");
    const size_t afterMeCard = count();

    // The shell's announcement without a change builds nothing; with one, a new record.
    kestros::notify::notify_post(kestros::wlx::kWLXUIInvertUIChangedKernixNotification);
    drain();
    EXPECT_EQ(count(), afterMeCard);
    prefs::setAppValue(kestros::wlx::WLXUIInvertUIKey, Value(true), kestros::wlx::WLXUIPeltoDomain);
    kestros::notify::notify_post(kestros::wlx::kWLXUIInvertUIChangedKernixNotification);
    drain();
    ASSERT_EQ(count(), afterMeCard + 1);
    EXPECT_EQ(last()->vantleData()->interfaceOrientation(), vco::VCOVantleInterfaceOrientationPortraitUpsideDownValue);

    writeWeather(Value::dictionary({{"Celsius", Value(false)}}));
    kestros::notify::notify_post(kVLDWeatherPreferencesChangedNotification);
    drain();
    EXPECT_TRUE(logged("Got temperature preference changed notification, updating assistant data"));
    EXPECT_EQ(last()->temperatureUnit(), vco::VCOTemperatureUnitFahrenheitValue);
}

TEST_F(AssistantDataTest, EveryWatchedChangeIsHeardAndThoseThatChangeNothingBuildNothingNew) {
    auto& m = start();
    ASSERT_EQ(count(), 1u);
    struct Case {
        const char* name;
        bool inProcess;
        const char* log;
        bool rebuilds;  // with nothing changed
    };
    const std::vector<Case> cases = {
        {VLDLocationRestrictionDidChangeNotification, true,
         "Got location restriction changed notification, updating assistant data", false},
        {kVLDLocaleChangedNotification, false, "Got locale changed notification, updating assistant data", true},
        {kVLDTimeZoneChangedNotification, false, "Got timezone changed notification, updating assistant data", true},
        {VLDPreferencesOutputVoiceDidChangeNotification, true, "Got Output Voice changed notification, updating assistant data", false},
        {DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification, true,
         "Got supports telelphony calls changed notification, updating assistant data", false},
        {kVLDGeoCountryCodeChangedNotification, false, "Got country code changed notification, updating assistant data", false},
        {kestros::af::kRIVevodazuvudDidChangeKernixNotification, false,
         "Got preferences changed notification, updating assistant data", true},
        {kestros::wlx::kWLXUIWristOrientationChangedKernixNotification, false,
         "Got device orientation changed notification, updating assistant data", false},
        {kVLDVoiceTriggerEnabledChangedNotification, false,
         "Got voice trigger enabled changed notification, updating assistant data", false},
    };
    for (const auto& c : cases) {
        const size_t before = count();
        if (c.inProcess)
            kestros::notify::NotificationCenter::defaultCenter().post(c.name);
        else
            kestros::notify::notify_post(c.name);
        drain();
        EXPECT_TRUE(logged(c.log)) << c.name;
        EXPECT_EQ(count(), before + (c.rebuilds ? 1 : 0)) << c.name;
    }
    // A real change of country, wrist or voice trigger does build.
    prefs::setAppValue(kVLDGeoCountryCodeKey, Value("AT"), kVLDGeoDomain);
    kestros::notify::notify_post(kVLDGeoCountryCodeChangedNotification);
    prefs::setAppValue(kestros::wlx::WLXUIWornOnRightWristKey, Value(true), kestros::wlx::WLXUIPeltoDomain);
    kestros::notify::notify_post(kestros::wlx::kWLXUIWristOrientationChangedKernixNotification);
    drain();
    EXPECT_EQ(last()->countryCode(), "AT");
    EXPECT_FALSE(last()->vantleData()->configuredForLeftWrist());
    m.storeFrontDidChange();
    const size_t before = count();
    drain();
    EXPECT_EQ(count(), before + 1);
}

}  // namespace
